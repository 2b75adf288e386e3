export function start() {
  document.getElementById("root").textContent = "ready";
}
start();
