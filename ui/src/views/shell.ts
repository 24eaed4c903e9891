// The page's frame: which regions show (sign-in, Discord link, main screen), the header with the
// logos, the server-status indicator and "Logout", and the backdrop's motion.
import { LogOut, Swords, Users } from "lucide";
import { dispatch, type State } from "../store";
import { byId, drawnFrom, html, icon, render, show } from "../view";

// A logo stays invisible until its picture is in, so no empty image frame is ever painted; one
// without a picture shows its alt text.
function drawLogo(id: string, dataUrl: string | undefined): void {
  const img = byId<HTMLImageElement>(id);
  if (dataUrl === undefined || img.dataset.drawn === "true") return;
  img.dataset.drawn = "true";
  const reveal = () => img.classList.remove("invisible");
  if (!dataUrl) return reveal();
  img.addEventListener("load", reveal, { once: true });
  img.addEventListener("error", reveal, { once: true });
  img.src = dataUrl;
}

export function bindShell(): void {
  byId("logout-button").addEventListener("click", () => dispatch({ type: "logout" }));
  render(html`${icon(LogOut)}<span>Logout</span>`, byId("logout-button"));
  render(html`${icon(Swords)}Loadout`, byId("loadout-panel-title"));
  render(html`${icon(Users)}Social`, byId("social-panel-title"));
}

const changed = drawnFrom();

export function renderShell(s: State): void {
  const signedIn = s.isLoggedIn;
  if (changed([signedIn, s.discord.shown, s.auth.loggingOut, s.backdropPaused, s.logos, s.server, s.window])) drawFrame(s);
  // The hidden form keeps no focus (its caret would go on blinking, and repainting, unseen).
  const active = document.activeElement;
  if (signedIn && active instanceof HTMLElement && byId("auth-container").contains(active)) active.blur();
}

function drawFrame(s: State): void {
  const signedIn = s.isLoggedIn;
  show(byId("header-left"), signedIn);
  show(byId("header-logo-main"), signedIn);
  show(byId("header-divider"), signedIn);
  show(byId("server-status-indicator"), !signedIn, "flex");
  show(byId("logout-button"), signedIn, "inline-flex");
  show(byId("auth-container"), !signedIn && !s.discord.shown, "flex");
  show(byId("discord-link-container"), s.discord.shown, "flex");
  show(byId("app-container"), signedIn, "grid");
  byId<HTMLButtonElement>("logout-button").disabled = s.auth.loggingOut;
  byId("background-animation").classList.toggle("animation-paused", s.backdropPaused);
  drawLogo("header-logo-auth", s.logos.auth);
  drawLogo("header-logo-main", s.logos.main);
  const indicator = byId("server-status-indicator");
  for (const look of ["checking", "online", "offline"]) indicator.classList.toggle(`status-${look}`, look === s.server.look);
  byId("server-status-text").textContent = s.server.text;
  // While a window built on demand is open, the page behind it takes no focus and no clicks.
  for (const id of ["app-header", "app-container"]) byId(id).toggleAttribute("inert", s.window !== null);
}
