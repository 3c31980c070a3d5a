import { useState } from "react";

// Whether the pointer is over an element, with the two handlers that track it.
export function useHover() {
  const [hovered, setHovered] = useState(false);
  return { hovered, hoverHandlers: { onMouseEnter: () => setHovered(true), onMouseLeave: () => setHovered(false) } };
}
