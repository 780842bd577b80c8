// The studio's page, for now a plain list of the demo's sections with the
// engine's status and time; the server is the one source of truth.
const rows = document.getElementById('section-rows');
const status = document.getElementById('status');
const time = document.getElementById('time');

function cell(text) {
  const td = document.createElement('td');
  td.textContent = text;
  return td;
}

function showDemo(demo) {
  rows.replaceChildren(...demo.sections.map((section) => {
    const row = document.createElement('tr');
    row.dataset.testid = 'section';
    row.dataset.key = section.key;
    row.append(cell(section.id ?? ''), cell(section.type), cell(section.layer),
      cell(section.start), cell(section.end), cell(section.enabled ? 'on' : 'off'),
      cell(section.file));
    return row;
  }));
}

function showStatus(text) {
  status.textContent = text;
  status.classList.toggle('connected', text === 'connected');
}

function connect() {
  const socket = new WebSocket(`ws://${location.host}/ws`);
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.type === 'demo') showDemo(message.demo);
    if (message.type === 'engine') showStatus(message.status);
    if (message.type === 'tick') {
      showStatus(message.status);
      time.textContent = message.time.toFixed(2);
    }
  };
  // The studio went away: say so and try again.
  socket.onclose = () => {
    showStatus('disconnected');
    setTimeout(connect, 1000);
  };
}

connect();
