'use strict';
document.getElementById('where').textContent = location.href;
let ticks = 0;
setInterval(() => { document.getElementById('ticks').textContent = String(++ticks); }, 1000);
const size = () => { document.getElementById('size').textContent = `${innerWidth} × ${innerHeight}`; };
addEventListener('resize', size);
size();
document.getElementById('call').onclick = async () => {
  const out = document.getElementById('answer');
  try {
    out.textContent = 'resolved: ' + JSON.stringify(await window.qen.invoke('web_apps_kept', {}));
  } catch (e) {
    out.textContent = 'refused (web apps may call no command): ' + e;
  }
};
