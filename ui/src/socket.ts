// The page's WebSocket to the backend, transport only: JSON text frames in, one JSON message out.
// What a message does is the reducers' and the flows' business.

export interface Connection {
  /** Sends one JSON message while open; returns whether it was sent (never queued). */
  send(message: unknown): boolean;
  /** Closes without the close reaction. */
  close(): void;
}

export interface SocketReactions {
  onMessage: (message: unknown) => void;
  /** The connection closed (or never came up); `clean` when the closing handshake completed. */
  onClose: (clean: boolean) => void;
}

/** Opens the socket; it opens in the background. */
export function connect(url: string, on: SocketReactions): Connection {
  let ws: WebSocket;
  try {
    ws = new WebSocket(url);
  } catch (e) {
    // An address the socket cannot even start with is a connection that never came up.
    console.error("WebSocket Error:", e);
    queueMicrotask(() => on.onClose(false));
    return { send: () => false, close: () => {} };
  }
  ws.onopen = () => console.log("WebSocket established.");
  ws.onerror = (e) => console.error("WebSocket Error:", e);
  ws.onmessage = (e) => {
    if (typeof e.data !== "string") return;
    let message: unknown;
    try {
      message = JSON.parse(e.data);
    } catch (err) {
      console.error("Failed to parse WS message:", e.data, err);
      return;
    }
    try {
      on.onMessage(message);
    } catch (err) {
      console.error("Error handling WebSocket message:", message, err);
    }
  };
  ws.onclose = (e) => {
    console.warn("WebSocket closed:", e);
    on.onClose(e.wasClean);
  };
  return {
    send(message) {
      if (ws.readyState !== WebSocket.OPEN) return false;
      ws.send(JSON.stringify(message));
      return true;
    },
    close() {
      ws.onclose = null;
      ws.onmessage = null;
      ws.onerror = null;
      ws.close();
    },
  };
}
