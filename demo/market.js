// A made-up market for the demo: a random walk with an order book and trades.
const Market = (() => {
  let price = 64250 + Math.random() * 500;
  const history = [];
  for (let i = 0; i < 240; i++) history.push(step());
  function step() {
    price = Math.max(1000, price * (1 + (Math.random() - 0.5) * 0.002));
    return price;
  }
  const fmt = (v, d = 2) => v.toLocaleString('en-US', {minimumFractionDigits: d, maximumFractionDigits: d});

  function drawChart(canvas) {
    const ctx = canvas.getContext('2d');
    const w = (canvas.width = canvas.clientWidth * devicePixelRatio);
    const h = (canvas.height = canvas.clientHeight * devicePixelRatio);
    const lo = Math.min(...history), hi = Math.max(...history);
    ctx.clearRect(0, 0, w, h);
    ctx.strokeStyle = '#22304d';
    ctx.lineWidth = 1;
    for (let i = 1; i < 5; i++) {
      ctx.beginPath();
      ctx.moveTo(0, (h * i) / 5);
      ctx.lineTo(w, (h * i) / 5);
      ctx.stroke();
    }
    const y = (v) => h - ((v - lo) / (hi - lo || 1)) * (h * 0.9) - h * 0.05;
    const grad = ctx.createLinearGradient(0, 0, 0, h);
    grad.addColorStop(0, 'rgba(61,139,253,0.35)');
    grad.addColorStop(1, 'rgba(61,139,253,0)');
    ctx.beginPath();
    history.forEach((v, i) => ctx.lineTo((i / (history.length - 1)) * w, y(v)));
    ctx.lineTo(w, h);
    ctx.lineTo(0, h);
    ctx.fillStyle = grad;
    ctx.fill();
    ctx.beginPath();
    history.forEach((v, i) => ctx.lineTo((i / (history.length - 1)) * w, y(v)));
    ctx.strokeStyle = '#3d8bfd';
    ctx.lineWidth = 2 * devicePixelRatio;
    ctx.stroke();
  }

  function book(rows = 9) {
    const asks = [], bids = [];
    for (let i = rows; i > 0; i--) asks.push([price + i * 2.5, Math.random() * 3]);
    for (let i = 1; i <= rows; i++) bids.push([price - i * 2.5, Math.random() * 3]);
    const row = (cls) => ([p, q]) => `<tr><td class="${cls}">${fmt(p)}</td><td>${fmt(q, 4)}</td><td>${fmt(p * q)}</td></tr>`;
    return '<tr><th>Price</th><th>Size</th><th>Total</th></tr>' + asks.map(row('down')).join('') +
      `<tr><td colspan="3" style="text-align:center;font-weight:700;padding:6px">${fmt(price)}</td></tr>` +
      bids.map(row('up')).join('');
  }

  function tick() {
    const before = price;
    history.push(step());
    history.shift();
    return {price, change: price - before};
  }

  return {drawChart, book, tick, fmt, get price() { return price; }, get first() { return history[0]; }};
})();

// Calls the desktop shell and writes the call and its answer to a log.
function makeShell(logEl) {
  const api = window.zorvan && typeof window.zorvan.invoke === 'function' ? window.zorvan : null;
  function line(cls, text) {
    if (!logEl) return;
    const div = document.createElement('div');
    div.className = cls;
    div.textContent = `${new Date().toLocaleTimeString()}  ${text}`;
    logEl.prepend(div);
  }
  async function call(command, args = {}) {
    line('', `→ ${command} ${JSON.stringify(args)}`);
    if (!api) {
      line('err', '✗ not inside the Zorvan Exchange desktop app');
      throw new Error('no desktop app');
    }
    try {
      const value = await api.invoke(command, args);
      line('ok', `✓ ${command}: ${JSON.stringify(value)}`);
      return value;
    } catch (e) {
      line('err', `✗ ${command}: ${typeof e === 'string' ? e : e && e.message ? e.message : String(e)}`);
      throw e;
    }
  }
  return {available: !!api, call};
}
