// Destination countries the views know by their ISO code as the native side sends
// it. Only "low" trust has an effect (danger marking and a reason line); codes
// not in the table, the "—" placeholder included, get no flag and no name.
export type CountryTrust = "high" | "med" | "low";

export interface CountryEntry {
  flag: string;
  name: string;
  trust: CountryTrust;
}

const COUNTRY_ROWS: readonly (readonly [code: string, name: string, trust: CountryTrust])[] = [
  ["US", "United States", "high"],
  ["DE", "Germany", "high"],
  ["NL", "Netherlands", "high"],
  ["SG", "Singapore", "high"],
  ["GB", "United Kingdom", "high"],
  ["IE", "Ireland", "high"],
  ["JP", "Japan", "high"],
  ["CA", "Canada", "high"],
  ["AU", "Australia", "high"],
  ["FR", "France", "high"],
  ["RU", "Russia", "low"],
  ["CN", "China", "low"],
  ["KP", "North Korea", "low"],
  ["IR", "Iran", "low"],
  ["RO", "Romania", "med"],
  ["BR", "Brazil", "med"],
  ["UA", "Ukraine", "med"],
  ["IN", "India", "med"],
];

// The flag emoji of a two-letter code: one regional indicator symbol per letter.
export function flagOf(code: string): string {
  const REGIONAL_A = 0x1f1e6;
  return [...code].map((letter) => String.fromCodePoint(REGIONAL_A + letter.charCodeAt(0) - 65)).join("");
}

// No prototype, so a country text such as "constructor" finds nothing.
export const COUNTRIES: Readonly<Record<string, CountryEntry | undefined>> = Object.freeze(
  Object.assign(
    Object.create(null) as Record<string, CountryEntry>,
    Object.fromEntries(COUNTRY_ROWS.map(([code, name, trust]) => [code, { flag: flagOf(code), name, trust }])),
  ),
);

export function countryOf(code: string | null | undefined): CountryEntry | undefined {
  return code ? COUNTRIES[code] : undefined;
}
