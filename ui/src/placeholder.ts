// A panel's placeholder line until its area fills it.

export function placeholder(boxId: string, text: string): void {
  const box = document.getElementById(boxId);
  if (!box || box.childElementCount) return;
  const p = document.createElement("p");
  p.className = "text-sm text-realm-text-dim";
  p.textContent = text;
  box.append(p);
}
