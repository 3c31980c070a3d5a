import logo from "./assets/logo-64.png";

// Stands in for the main window until its views arrive.
export function App() {
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 8, padding: 12, color: "#b0e0ff" }}>
      <img src={logo} width={24} height={24} alt="" />
      <span style={{ fontWeight: 700, color: "#00dcff" }}>SKELVARDUNE</span>
    </div>
  );
}
