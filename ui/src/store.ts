// The page's state and its only writer. `dispatch` runs the action through the reducers, hands the
// new state to every subscriber (the render, which only draws), then the action with the state
// before and after it to the effects' hook (the flows).
import { reduce } from "./rules/reduce";
import { initialState, type State } from "./rules/state";
import type { Action } from "./actions";

export type { State };

/** The backend's HTTP and WebSocket base URLs, read once at start-up. */
export interface ApiConfig {
  http_base_url: string;
  ws_base_url: string;
}

export const apiConfig: ApiConfig = { http_base_url: "", ws_base_url: "" };

let state: State = initialState();
const subscribers = new Set<(s: State) => void>();
export type Effect = (a: Action, before: State, after: State) => void;

const listeners = new Set<Effect>();

export function getState(): State {
  return state;
}

export function dispatch(action: Action): void {
  const before = state;
  const next = reduce(state, action);
  if (next !== state) {
    state = next;
    for (const fn of subscribers) fn(state);
  }
  for (const fn of listeners) {
    try {
      fn(action, before, next);
    } catch (e) {
      console.error(e);
    }
  }
}

let drawnWaiters: (() => void)[] = [];

/** Resolves once the state as it stands now has been drawn. */
export function drawn(): Promise<void> {
  return new Promise((resolve) => drawnWaiters.push(resolve));
}

/** The render tells that it has drawn the state. */
export function markDrawn(): void {
  const waiting = drawnWaiters;
  drawnWaiters = [];
  for (const resolve of waiting) resolve();
}

/** Calls `fn` with the state after every change; returns the function that stops it. */
export function subscribe(fn: (s: State) => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

/** Calls `fn` with every action and the state before and after it; returns the function that stops it. */
export function onAction(fn: Effect): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}
