import { open } from "../bridge";

// The maker's web page. It must equal SKD_MAKER_URL of the native build
// (cmake/Settings.cmake): the shell lets the page open that one address only.
export const MAKER_URL = "https://mirthwell.com";

// The footer links of both window modes. A refused or failed open is not shown.
export function openMakerPage(): void {
  open(MAKER_URL).catch(() => {});
}
