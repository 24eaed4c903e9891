// The page's side of the native bridge: commands, native events and the plugin calls.
//
// A call travels as one JSON text through the "pellwick" script message handler and comes back
// as {"ok": value} or {"err": text}; a rejection is always the bare error text (a string).
// Native events and channel messages arrive through window.__pellwick_native, in the order the
// native side sent them.

import { readUpdateCheck } from "./rules/decode";

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

interface Native {
  postMessage(message: string): Promise<string>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { pellwick?: Native } };
    __pellwick_native?: (message: NativeMessage) => void;
    __pellwick?: typeof bridgeApi;
  }
}

type NativeMessage = { event: string; payload: unknown } | { channel: number; message: unknown };

function native(): Native {
  const h = window.webkit?.messageHandlers?.pellwick;
  if (!h) throw "The native bridge is not available";
  return h;
}

/** Calls a native command with one argument object; resolves with its value, rejects with its error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> | ArrayBuffer | ArrayBufferView | number[] = {}): Promise<T> {
  let request: string;
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args) || Array.isArray(args)) {
    const bytes = Array.isArray(args)
      ? Uint8Array.from(args)
      : args instanceof ArrayBuffer
        ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    request = JSON.stringify({ cmd, bytes: Array.from(bytes) });
  } else {
    request = JSON.stringify({ cmd, args });
  }
  let answer: string;
  try {
    answer = await native().postMessage(request);
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  const reply = JSON.parse(answer) as { ok?: T; err?: string };
  if ("err" in reply) throw reply.err;
  return reply.ok as T;
}

// ---- events ----

export interface Event<T> {
  event: string;
  payload: T;
}
export type EventCallback<T> = (event: Event<T>) => void;
export type UnlistenFn = () => void;

const listeners = new Map<string, Map<number, EventCallback<unknown>>>();
let nextListener = 1;

/** Listens to a native event; resolves with the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const id = nextListener++;
  let forEvent = listeners.get(event);
  if (!forEvent) listeners.set(event, (forEvent = new Map()));
  forEvent.set(id, handler as EventCallback<unknown>);
  return () => unlisten(event, id);
}

/** Listens once; the handler is removed before it runs. */
export async function once<T = unknown>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const stop = await listen<T>(event, (e) => {
    stop();
    handler(e);
  });
  return stop;
}

function unlisten(event: string, id: number): void {
  const forEvent = listeners.get(event);
  if (!forEvent) return;
  forEvent.delete(id);
  if (forEvent.size === 0) listeners.delete(event);
}

/** Sends an event through the native side to every listener of every window. */
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload: payload ?? null });
}

// ---- channels (progress callbacks of plugin calls) ----

const CHANNEL_MARK = "__PELLWICK_CHANNEL__:";
const channels = new Map<number, (message: unknown) => void>();
let nextChannel = 1;

export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};
  constructor() {
    this.id = nextChannel++;
    channels.set(this.id, (m) => this.onmessage(m as T));
  }
  close(): void {
    channels.delete(this.id);
  }
  toJSON(): string {
    return CHANNEL_MARK + this.id;
  }
}

window.__pellwick_native = (m: NativeMessage) => {
  if ("event" in m) {
    const forEvent = listeners.get(m.event);
    if (!forEvent) return;
    for (const handler of [...forEvent.values()]) {
      try {
        handler({ event: m.event, payload: m.payload });
      } catch (e) {
        console.error(e);
      }
    }
  } else {
    channels.get(m.channel)?.(m.message);
  }
};

// ---- plugins ----

export type DialogKind = "info" | "warning" | "error";

export const dialog = {
  /** A message box with an OK button. */
  message(text: string, options: { title?: string; kind?: DialogKind; okLabel?: string } = {}): Promise<void> {
    return invoke("plugin:dialog|message", { message: text, ...options });
  },
  /** A yes/no question; resolves true for yes. */
  ask(text: string, options: { title?: string; kind?: DialogKind; okLabel?: string; cancelLabel?: string } = {}): Promise<boolean> {
    return invoke("plugin:dialog|ask", { message: text, ...options });
  },
  /** An OK/Cancel question; resolves true for OK. */
  confirm(text: string, options: { title?: string; kind?: DialogKind; okLabel?: string; cancelLabel?: string } = {}): Promise<boolean> {
    return invoke("plugin:dialog|confirm", { message: text, ...options });
  },
  /** A file or folder picker; resolves with the chosen path (a list when multiple), or null. */
  open(options: { title?: string; directory?: boolean; multiple?: boolean; defaultPath?: string } = {}): Promise<string | string[] | null> {
    return invoke("plugin:dialog|open", { options });
  },
  /** A save picker; resolves with the chosen path or null. */
  save(options: { title?: string; defaultPath?: string } = {}): Promise<string | null> {
    return invoke("plugin:dialog|save", { options });
  },
};

export const app = {
  getVersion: () => invoke<string>("plugin:app|version"),
  getName: () => invoke<string>("plugin:app|name"),
};

export const appWindow = {
  title: () => invoke<string>("plugin:window|title"),
  setTitle: (value: string) => invoke<void>("plugin:window|set_title", { value }),
};

export const process = {
  exit(code = 0): Promise<void> {
    return invoke("plugin:process|exit", { code });
  },
  /** Starts the launcher anew (after an update, the new program). */
  relaunch(): Promise<void> {
    return invoke("plugin:process|restart");
  },
};

export const shell = {
  /** Opens an http or https address in the system browser. */
  open(url: string): Promise<void> {
    return invoke("plugin:shell|open", { path: url });
  },
};

export const fs = {
  exists: (path: string) => invoke<boolean>("plugin:fs|exists", { path }),
  stat: (path: string) => invoke<Json>("plugin:fs|stat", { path }),
  lstat: (path: string) => invoke<Json>("plugin:fs|lstat", { path }),
  mkdir: (path: string, options: { recursive?: boolean } = {}) => invoke<void>("plugin:fs|mkdir", { path, options }),
  readDir: (path: string) => invoke<{ name: string; isDirectory: boolean; isFile: boolean; isSymlink: boolean }[]>("plugin:fs|read_dir", { path }),
  readTextFile: (path: string) => invoke<string>("plugin:fs|read_text_file", { path }),
  readFile: async (path: string) => new Uint8Array(await invoke<number[]>("plugin:fs|read_file", { path })),
  /** Watches paths; resolves with the function that stops watching. */
  async watch(paths: string | string[], onEvent: (e: { type: string; paths: string[] }) => void, options: { recursive?: boolean } = {}) {
    const channel = new Channel<{ type: string; paths: string[] }>();
    channel.onmessage = onEvent;
    const rid = await invoke<number>("plugin:fs|watch", { paths: Array.isArray(paths) ? paths : [paths], options, onEvent: channel });
    return async () => {
      channel.close();
      await invoke<void>("plugin:fs|unwatch", { rid });
    };
  },
  writeFile: (path: string, data: Uint8Array | string) =>
    invoke<void>("plugin:fs|write_file", { path, data: Array.from(typeof data === "string" ? new TextEncoder().encode(data) : data) }),
};

export const http = {
  /** Refused for every address: the page reaches the backend through commands and its WebSocket. */
  fetch: (url: string, init: { method?: string } = {}) => invoke<Json>("plugin:http|fetch", { clientConfig: { url, method: init.method ?? "GET" } }),
};

export const os = {
  platform: () => invoke<string>("plugin:os|platform"),
};

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export interface Update {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  /** Downloads the package, verifies its signature and installs it; resolves when installed. */
  downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void>;
}

export const updater = {
  /** Asks the update host for a newer launcher; resolves with the update or null. */
  async check(): Promise<Update | null> {
    const meta = readUpdateCheck(await invoke<unknown>("plugin:updater|check"));
    if (!meta) return null;
    return {
      version: meta.version,
      currentVersion: meta.currentVersion,
      date: meta.date,
      body: meta.body,
      async downloadAndInstall(onEvent) {
        const channel = new Channel<DownloadEvent>();
        if (onEvent) channel.onmessage = onEvent;
        try {
          await invoke("plugin:updater|download_and_install", { rid: meta.rid, onEvent: channel });
        } finally {
          channel.close();
        }
      },
    };
  },
};

const bridgeApi = { invoke, listen, once, emit, Channel, app, appWindow, dialog, process, shell, fs, http, os, updater };

// One handle for automation (the end-to-end tests drive the page through it).
window.__pellwick = bridgeApi;
