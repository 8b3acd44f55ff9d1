// Test agent loaded by every test page. It says hello, then takes jobs that
// the harness queues for this page's name (the "who" query parameter, or
// "main") and reports each job's outcome: the resolved value, or the rejected
// error as received.
(() => {
  const who = new URLSearchParams(location.search).get('who') || 'main';
  const report = (data) =>
    fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({who}, data))}).catch(() => {});
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  async function run(job) {
    try {
      const value = await new AsyncFunction(job.code)();
      report({id: job.id, ok: true, value: value === undefined ? null : value, text: JSON.stringify(value)});
    } catch (e) {
      const text = typeof e === 'string' ? e : e && e.message !== undefined ? e.message : String(e);
      report({id: job.id, ok: false, error: text, errorType: typeof e});
    }
  }

  async function poll() {
    for (;;) {
      try {
        const r = await fetch('/poll?who=' + encodeURIComponent(who), {cache: 'no-store'});
        if (r.status === 200) {
          run(await r.json());
          continue;
        }
      } catch (e) {
        // The page may be going away; try again shortly.
      }
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
  }

  report({
    event: 'hello',
    href: location.href,
    origin: location.origin,
    ua: navigator.userAgent,
    top: window === window.top,
    api: typeof (window.zorvan && window.zorvan.invoke),
  });
  poll();
})();
