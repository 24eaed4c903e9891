// Helpers every area of the interface uses: dialogs, event listening and the page's render.
import { dialog, listen, type DialogKind, type EventCallback, type UnlistenFn } from "./bridge";
import { drawIcons } from "./icons";
import { state } from "./state";
import { renderLoadoutPanel } from "./loadout";
import { renderPlayHub } from "./playhub";
import { renderSocialPanel } from "./social";

export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
}

/** The message box; the options may be a bare title. Resolves when the user closes it. */
export async function showMessage(text: string, options: MessageOptions | string = {}): Promise<void> {
  const o = typeof options === "string" ? { title: options } : options;
  const args: MessageOptions = {};
  if (o.title !== undefined) args.title = o.title;
  if (o.kind !== undefined) args.kind = o.kind;
  if (o.okLabel !== undefined) args.okLabel = o.okLabel;
  await dialog.message(text, args);
}

export interface QuestionOptions {
  title?: string;
  kind?: DialogKind;
  yesLabel?: string;
  noLabel?: string;
}

/** The yes/no question box; resolves true for yes. */
export async function askQuestion(text: string, options: QuestionOptions = {}): Promise<boolean> {
  const args: { title?: string; kind?: DialogKind; okLabel?: string; cancelLabel?: string } = {};
  if (options.title !== undefined) args.title = options.title;
  if (options.kind !== undefined) args.kind = options.kind;
  if (options.yesLabel !== undefined) args.okLabel = options.yesLabel;
  if (options.noLabel !== undefined) args.cancelLabel = options.noLabel;
  return (await dialog.ask(text, args)) === true;
}

/** The folder picker: one folder; resolves with its path or null. */
export async function pickFolder(options: { title?: string; defaultPath?: string } = {}): Promise<string | null> {
  const picked = await dialog.open({ ...options, directory: true, multiple: false });
  if (Array.isArray(picked)) return picked[0] ?? null;
  return picked ?? null;
}

/** Listens to a native event from any source; resolves with the stop function. */
export function listenEvent<T>(name: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const cb: EventCallback<T> = (e) => handler(e.payload);
  return listen<T>(name, cb);
}

export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`missing element #${id}`);
  return el as T;
}

export function show(el: HTMLElement, shown: boolean, display = ""): void {
  el.classList.toggle("hidden", !shown);
  if (display) el.classList.toggle(display, shown);
}

/** Shows the regions of the signed-in or the signed-out page; the Discord link screen stays as it is. */
export function setSignedInView(signedIn: boolean): void {
  show(byId("header-left"), signedIn);
  show(byId("header-logo-main"), signedIn);
  show(byId("header-divider"), signedIn);
  show(byId("server-status-indicator"), !signedIn, "flex");
  show(byId("logout-button"), signedIn, "inline-flex");
  const linking = !byId("discord-link-container").classList.contains("hidden");
  show(byId("auth-container"), !signedIn && !linking, "flex");
  show(byId("app-container"), signedIn, "grid");
}

export function renderPage(): void {
  setSignedInView(state.isLoggedIn);
  if (state.isLoggedIn) {
    renderLoadoutPanel();
    renderPlayHub();
    renderSocialPanel();
  }
  drawIcons();
}

/** A promise that fails with `code` after `ms` milliseconds, for racing a call. */
export function timeout(ms: number, code: string): Promise<never> {
  return new Promise((_, reject) => setTimeout(() => reject(new Error(code)), ms));
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
