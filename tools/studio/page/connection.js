// The WebSocket to the studio: requests are numbered and matched to their
// replies, broadcasts go to `onBroadcast`, and a new socket is tried a
// second after the studio goes away.
export function openConnection({ onBroadcast, onClose }) {
  let socket = null;
  let nextRequest = 1;
  const waiting = new Map();   // request number -> resolve of its reply

  function open() {
    socket = new WebSocket(`ws://${location.host}/ws`);
    socket.onmessage = (event) => {
      const message = JSON.parse(event.data);
      if (message.type !== 'reply') {
        onBroadcast(message);
        return;
      }
      const resolve = waiting.get(message.request);
      waiting.delete(message.request);
      resolve?.(message);
    };
    socket.onclose = () => {
      for (const resolve of waiting.values()) resolve({ ok: false, error: 'The studio went away' });
      waiting.clear();
      onClose();
      setTimeout(open, 1000);
    };
  }

  open();
  return {
    // Resolves with the server's reply: { ok, error, engine }.
    send(op, fields = {}) {
      if (socket.readyState !== WebSocket.OPEN)
        return Promise.resolve({ ok: false, error: 'The studio is not connected' });
      const request = nextRequest++;
      socket.send(JSON.stringify({ ...fields, op, request }));
      return new Promise((resolve) => waiting.set(request, resolve));
    },
  };
}
