// Number formats every view uses. There is no unit above GB (or MB/s for rates).
const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

export function formatBytes(n: number): string {
  if (n < KB) return `${n} B`;
  if (n < MB) return `${(n / KB).toFixed(1)} KB`;
  if (n < GB) return `${(n / MB).toFixed(2)} MB`;
  return `${(n / GB).toFixed(2)} GB`;
}

function rate(n: number, megabyteDecimals: number): string {
  if (n < KB) return `${n} B/s`;
  if (n < MB) return `${(n / KB).toFixed(1)} KB/s`;
  return `${(n / MB).toFixed(megabyteDecimals)} MB/s`;
}

export const formatRate = (n: number): string => rate(n, 2);
export const formatRateShort = (n: number): string => rate(n, 1);
