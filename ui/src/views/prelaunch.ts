// The pre-launch dialog: a launch's (or the post-launch check's) title, bar and status text, and
// once something failed or nothing runs any more, the error area with Close. Escape closes it
// only while it offers Close.
import { Play, X } from "lucide";
import { dispatch, getState, type State } from "../store";
import { byId, guard, html, icon, render, syncDialog } from "../view";

const closable = () => getState().prelaunch.error !== null;

export function bindPreLaunchDialog(): void {
  const d = byId<HTMLDialogElement>("pre-launch-verify-dialog");
  d.addEventListener("cancel", (e) => {
    if (!closable()) e.preventDefault();
  });
  d.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && !closable()) e.preventDefault();
  });
  d.addEventListener("close", () => {
    if (getState().prelaunch.open) dispatch({ type: "prelaunch/closeClicked" });
  });
}

export function renderPreLaunch(s: State): void {
  const p = s.prelaunch;
  const d = byId<HTMLDialogElement>("pre-launch-verify-dialog");
  const pct = Math.max(0, Math.min(100, (Number(p.progress) || 0) * 100));
  render(
    guard([p], () => html`<div class="flex w-[28rem] max-w-full flex-col items-center gap-4 p-8 text-center">
      ${icon(Play, "h-10 w-10 text-realm-gold")}
      <h2 id="pre-launch-title" class="text-xl font-bold text-realm-gold">${p.title}</h2>
      <div id="pre-launch-verification-status-container" class="${p.showProgress ? "flex" : "hidden"} w-full flex-col gap-2">
        <div class="progress-bar-bg"><div id="pre-launch-verification-progress-bar" class="progress-bar-fill" style="width: ${pct}%"></div></div>
        <p id="pre-launch-verification-status-text" class="wrap-anywhere text-sm ${p.alarm ? "text-realm-red" : "text-realm-text-dim"}">${p.status}</p>
      </div>
      <div id="pre-launch-error-container" class="${p.error !== null ? "flex" : "hidden"} w-full flex-col items-center gap-4">
        <p
          id="pre-launch-error-text"
          class="${p.error ? "" : "hidden"} max-h-40 w-full overflow-y-auto wrap-anywhere rounded-lg border border-realm-red/40 bg-realm-red/10 px-3 py-2 text-sm text-realm-text"
        >${p.error ?? ""}</p>
        <button id="pre-launch-close-button" type="button" class="btn btn-outline btn-sm" @click=${() => dispatch({ type: "prelaunch/closeClicked" })}>
          ${icon(X)}<span>Close</span>
        </button>
      </div>
    </div>`),
    d,
  );
  syncDialog(d, p.open);
}
