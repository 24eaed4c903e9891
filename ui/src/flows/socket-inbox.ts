// The socket's messages into the store. Chat messages wait for the next frame and are booked
// together as one change: a burst of thousands then copies each channel's list once a frame
// instead of once a message. Any other message first books the chat messages before it, so the
// store takes every message in the order it came. The frame and the timer are the session's, so
// a batch still waiting when the session ends is never booked.
import type { Session } from "../session";
import { isRecord } from "../rules/messages";

/** A page without frames (hidden, minimised) still books its chat messages this often. */
const HIDDEN_FLUSH_MS = 100;

const FRAME = "chat-batch-frame";
const TIMER = "chat-batch-timer";

export function socketInbox(session: Session): (message: unknown) => void {
  let waiting: unknown[] = [];
  const flush = () => {
    session.stop(FRAME);
    session.stop(TIMER);
    const payloads = waiting;
    waiting = [];
    if (payloads.length) session.dispatch({ type: "socket/chat", payloads });
  };
  return (message) => {
    if (!session.active()) return;
    if (isRecord(message) && message.type === "NewChatMessage") {
      waiting.push(message.payload);
      session.frame(FRAME, flush);
      if (!session.has(TIMER)) session.once(TIMER, HIDDEN_FLUSH_MS, flush);
      return;
    }
    flush();
    session.dispatch({ type: "socket/message", message, now: Date.now() });
  };
}
