// The page's state and its only writer. `dispatch` runs the action through the reducers, hands the
// new state to every subscriber (the render, which only draws), then the action with the state
// before and after it to the effects' hook (the flows). An action dispatched meanwhile (by an
// effect, or a subscriber) waits: it runs once the current action's effects have all run, in the
// order it came, so every effect sees each action whole and in order, never one nested inside
// another.
import { reduce } from "./rules/reduce";
import { initialState, type ApiConfig, type State } from "./rules/state";
import type { Action } from "./actions";

export type { ApiConfig, State };

let state: State = initialState();
const subscribers = new Set<(s: State) => void>();
export type Effect = (a: Action, before: State, after: State) => void;

const listeners = new Set<Effect>();
/** The actions dispatched while one runs, in order. */
const waiting: Action[] = [];
let running = false;

export function getState(): State {
  return state;
}

function run(action: Action): void {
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

export function dispatch(action: Action): void {
  waiting.push(action);
  if (running) return;
  running = true;
  let failure: unknown = null;
  try {
    // The caller's own action fails to the caller; one that waited fails alone.
    for (let first = true; waiting.length; first = false) {
      try {
        run(waiting.shift()!);
      } catch (e) {
        if (first) failure = e ?? new Error("dispatch failed");
        else console.error(e);
      }
    }
  } finally {
    running = false;
  }
  if (failure !== null) throw failure;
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
