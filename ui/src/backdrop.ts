// When the page's endless animations (the backdrop's streaks, the server-status dot) may run.
//
// Every frame of a running animation costs the web view a full composite, which without a GPU
// (software GL) keeps several cores busy. So nothing moves while the window is hidden or
// minimised ("page-hidden": every animation of the page holds), and the backdrop and the dot come
// to rest where they are once nobody has used the window for a while ("motion-rest"); the next
// pointer move, key press or focus sets them going again; another endless decoration joins the
// rest with the class "rest-when-idle". Reduced motion is the stylesheet's.

/** How long the window goes without input before the backdrop comes to rest. */
export const REST_AFTER_MS = 20_000;

const INPUT_EVENTS = ["pointermove", "pointerdown", "keydown", "wheel", "touchstart"] as const;

let restTimer: ReturnType<typeof setTimeout> | null = null;

function setRest(rest: boolean): void {
  document.documentElement.classList.toggle("motion-rest", rest);
}

/** Sets the backdrop going and starts the wait for its rest anew. */
export function wakeBackdrop(): void {
  if (restTimer !== null) clearTimeout(restTimer);
  restTimer = null;
  setRest(false);
  if (document.visibilityState === "hidden") return;
  restTimer = setTimeout(() => {
    restTimer = null;
    setRest(true);
  }, REST_AFTER_MS);
}

function onVisibility(): void {
  const hidden = document.visibilityState === "hidden";
  document.documentElement.classList.toggle("page-hidden", hidden);
  if (hidden) {
    if (restTimer !== null) clearTimeout(restTimer);
    restTimer = null;
  } else {
    wakeBackdrop();
  }
}

/** Binds the page-wide reactions; called once at start-up. */
export function bindBackdropMotion(): void {
  for (const name of INPUT_EVENTS) window.addEventListener(name, wakeBackdrop, { capture: true, passive: true });
  window.addEventListener("focus", wakeBackdrop);
  document.addEventListener("visibilitychange", onVisibility);
  onVisibility();
}

// The streaks' places when a dialog or window hid them, so that they go on from there once it closes.
let heldStreaks: (number | null)[] | null = null;

function streakAnimations(): (Animation | undefined)[] {
  return [...document.querySelectorAll("#background-animation .streak")].map((s) => s.getAnimations()[0]);
}

/** Lays the page to rest behind an open dialog or window ("modal-open", styles.css), or wakes it;
 *  `overWindow`: a dialog lies over an open window, which rests blurred with the page
 *  ("dialog-over-window"). */
export function restBehind(open: boolean, overWindow = false): void {
  const root = document.documentElement;
  root.classList.toggle("dialog-over-window", open && overWindow);
  if (open === root.classList.contains("modal-open")) return;
  if (open) heldStreaks = streakAnimations().map((a) => (typeof a?.currentTime === "number" ? a.currentTime : null));
  root.classList.toggle("modal-open", open);
  if (open || !heldStreaks) return;
  const held = heldStreaks;
  heldStreaks = null;
  streakAnimations().forEach((a, i) => {
    const t = held[i];
    if (a && t !== null && t !== undefined) a.currentTime = t;
  });
}
