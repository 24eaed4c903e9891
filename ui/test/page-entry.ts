// What the flows' tests drive: the store, the sessions and every flow, bundled together so they
// share one store.
export * from "../src/store";
export * from "../src/session";
export { invoke } from "../src/bridge";
export { bindFlows } from "../src/flows";
export { signIn, logout } from "../src/flows/signed-in";
export { startStatusPoll } from "../src/flows/server-status";
export { loadApiConfig } from "../src/flows/sign-in";
export { listenToNativeEvents } from "../src/native-events";
