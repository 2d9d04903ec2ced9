// Shows the server's version until the full web client replaces this page.
fetch('/api/version')
  .then((r) => r.json())
  .then((v) => { document.getElementById('version').textContent = 'Version ' + v.version + '.'; })
  .catch(() => {});
