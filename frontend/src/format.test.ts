import { describe, expect, it } from "vitest";
import { formatBytes, formatRate, formatRateShort } from "./format";

const KB = 1024;
const MB = 1024 ** 2;
const GB = 1024 ** 3;

describe("number formats", () => {
  it.each<[number, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [KB, "1.0 KB"],
    [1075, "1.0 KB"], // 1.0498 rounds down
    [1076, "1.1 KB"],
    [MB - 1, "1024.0 KB"],
    [MB, "1.00 MB"],
    [GB - 1, "1024.00 MB"],
    [GB, "1.00 GB"],
    [5 * 1024 ** 4, "5120.00 GB"],
  ])("formatBytes(%d) = %s", (n, text) => expect(formatBytes(n)).toBe(text));

  it.each<[number, string, string]>([
    [0, "0 B/s", "0 B/s"],
    [1023, "1023 B/s", "1023 B/s"],
    [KB, "1.0 KB/s", "1.0 KB/s"],
    [MB - 1, "1024.0 KB/s", "1024.0 KB/s"],
    [MB, "1.00 MB/s", "1.0 MB/s"],
    [1.96 * MB, "1.96 MB/s", "2.0 MB/s"],
    [3 * GB, "3072.00 MB/s", "3072.0 MB/s"],
  ])("rate %d: %s, short %s", (n, rate, short) => {
    expect(formatRate(n)).toBe(rate);
    expect(formatRateShort(n)).toBe(short);
  });
});
