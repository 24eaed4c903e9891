// Everything that happens to the page, as actions for `dispatch`: the arrivals (a socket message,
// a native event, a reply, a clock tick), each of which the reducers turn into the next state,
// and the intents the views raise (join a queue, send a chat line, open the files...), which the
// flows carry out. An action may be both.
import type { Reducers } from "./rules/reduce";

/** An action the reducers take: its type and the fields its reducer reads. */
export type StateAction = { [K in keyof Reducers]: { type: K } & Parameters<Reducers[K]>[1] }[keyof Reducers];

/** What the views ask for that runs a flow. */
export type Intent =
  | { type: "signIn/submit"; username: string; password: string }
  | { type: "register/submit"; username: string; password: string }
  | { type: "logout" }
  | { type: "disclaimer/agree" }
  | { type: "discord/generate" }
  | { type: "discord/back" }
  | { type: "mandatory/check" }
  | { type: "update/restart" }
  | { type: "queue/start"; queueId: number }
  | { type: "queue/cancel" }
  | { type: "match/spectate"; address: string; port: number | null }
  | { type: "match/reconnect"; address: string; port: number | null }
  | { type: "prelaunch/closeClicked" }
  | { type: "files/open" }
  | { type: "files/close" }
  | { type: "files/recheck" }
  | { type: "files/browse" }
  | { type: "files/main" }
  | { type: "dnd/toggle" }
  | { type: "social/action"; action: string; name: string }
  | { type: "chat/select"; channel: string }
  | { type: "chat/closeClicked"; channel: string }
  | { type: "chat/send"; message: string; field: HTMLInputElement }
  | { type: "party/invite"; typed: string }
  | { type: "friend/add"; typed: string }
  | { type: "invite/answer"; accept: boolean }
  | { type: "loadout/visible"; ids: number[] }
  | { type: "settings/tab"; view: string }
  | { type: "settings/preset"; folderName: string }
  | { type: "settings/edit"; values: [string, string][] }
  | { type: "settings/capture"; command: string }
  | { type: "settings/captured"; name: string }
  | { type: "settings/reset" };

export type Action = StateAction | Intent;
