import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./fonts/jetbrains-mono.css";
import "./styles.css";
import { App } from "./App";
// Installs the event dispatcher before any view listens.
import "./bridge";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
