// Who else is in a room:
//
//   const presence = new Presence("plan-42", { onPresence: (users, roomId) => render(users) });
//   presence.join("plan-43");
//   presence.close();
window.Presence = class Presence {
  // The server closes a connection that stays silent.
  static #PING_MS = 20_000;
  static #FIRST_RETRY_MS = 1_000;
  static #LAST_RETRY_MS = 30_000;

  #roomId;
  #onPresence;
  #onError;
  #socket;
  #pingTimer;
  #retryTimer;
  #retryMs = Presence.#FIRST_RETRY_MS;

  constructor(roomId, { onPresence = () => {}, onError = () => {} } = {}) {
    this.#roomId = roomId;
    this.#onPresence = onPresence;
    this.#onError = onError;
    this.#connect();
  }

  join(roomId) {
    this.#roomId = roomId;
    this.#send({ type: "join", room_id: roomId });
  }

  close() {
    clearInterval(this.#pingTimer);
    clearTimeout(this.#retryTimer);
    this.#socket.onclose = null;
    this.#socket.close();
  }

  #connect() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const roomId = this.#roomId;
    this.#socket = new WebSocket(`${scheme}//${location.host}/ws/presence?room_id=${encodeURIComponent(roomId)}`);
    this.#socket.onopen = () => {
      this.#pingTimer = setInterval(() => this.#send({ type: "ping" }), Presence.#PING_MS);
      if (this.#roomId !== roomId) this.join(this.#roomId);
    };
    this.#socket.onmessage = (event) => this.#receive(JSON.parse(event.data));
    this.#socket.onclose = () => this.#reconnect();
  }

  #reconnect() {
    clearInterval(this.#pingTimer);
    this.#retryTimer = setTimeout(() => this.#connect(), this.#retryMs);
    this.#retryMs = Math.min(2 * this.#retryMs, Presence.#LAST_RETRY_MS);
  }

  #receive(message) {
    if (message.type === "presence") {
      this.#retryMs = Presence.#FIRST_RETRY_MS;
      this.#onPresence(message.users, message.room_id);
    } else if (message.type === "error") {
      this.#onError(message.message);
    }
  }

  #send(message) {
    if (this.#socket.readyState === WebSocket.OPEN) this.#socket.send(JSON.stringify(message));
  }
};
