// The disclaimer dialog: shown while the state says so; "I Understand" agrees, Escape only closes.
import { Check, ShieldAlert } from "lucide";
import { dispatch, getState, type State } from "../store";
import { byId, guard, html, icon, render, syncDialog } from "../view";

export function bindDisclaimer(): void {
  byId<HTMLDialogElement>("disclaimer-dialog").addEventListener("close", () => {
    if (getState().disclaimerOpen) dispatch({ type: "disclaimer/set", open: false });
  });
}

// Whether the dialog was open at the last drawing.
let shownOpen = false;

export function renderDisclaimer(s: State): void {
  const d = byId<HTMLDialogElement>("disclaimer-dialog");
  render(
    guard([], () => html`<div class="flex flex-col items-center gap-4 p-8 text-center">
      ${icon(ShieldAlert, "h-12 w-12 text-realm-gold")}
      <h2 class="text-2xl font-bold text-realm-gold">Important Notice</h2>
      <p class="text-realm-text">
        Project Varrel is a fan-made project and is not affiliated with the original developer of the game. This project is for educational and entertainment purposes only.
      </p>
      <p class="text-xs text-realm-text-dim">By clicking Agree, you acknowledge that this is a community-run server and not an official product.</p>
      <button id="disclaimer-agree-button" type="button" class="btn btn-gold" @click=${() => dispatch({ type: "disclaimer/agree" })}>
        ${icon(Check, "h-5 w-5")}<span>I Understand</span>
      </button>
    </div>`),
    d,
  );
  syncDialog(d, s.disclaimerOpen);
  // A closing dialog gives the focus back to what had it before it opened: the sign-in form,
  // hidden by now, or nothing. The play hub's active tab takes it instead.
  if (shownOpen && !s.disclaimerOpen && s.isLoggedIn) {
    const active = document.activeElement;
    if (!active || active === document.body || active.getClientRects().length === 0) document.querySelector<HTMLElement>("#play-tabs-container .play-tab.active")?.focus();
  }
  shownOpen = s.disclaimerOpen;
}
