// The socket's messages into the store. Chat messages wait for the next frame and are booked
// together as one change: a burst of thousands then copies each channel's list once a frame
// instead of once a message. Any other message first books the chat messages before it, so the
// store takes every message in the order it came.
import type { Session } from "../session";
import { isRecord } from "../rules/messages";

/** A page without frames (hidden, minimised) still books its chat messages this often. */
const HIDDEN_FLUSH_MS = 100;

export function socketInbox(session: Session): (message: unknown) => void {
  let waiting: unknown[] = [];
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (frame) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = 0;
    timer = null;
    const payloads = waiting;
    waiting = [];
    if (payloads.length) session.dispatch({ type: "socket/chat", payloads });
  };
  return (message) => {
    if (!session.active()) return;
    if (isRecord(message) && message.type === "NewChatMessage") {
      waiting.push(message.payload);
      if (!frame && typeof requestAnimationFrame === "function") frame = requestAnimationFrame(flush);
      timer ??= setTimeout(flush, HIDDEN_FLUSH_MS);
      return;
    }
    flush();
    session.dispatch({ type: "socket/message", message, now: Date.now() });
  };
}
