// The cloud's small web pages: sign-in, desktop and documents. Plain HTML and JavaScript; they call the
// native bridge object "Native" when the client has injected it.
#include "Internal.h"

namespace zm::sim {

namespace {

const char* kStyle = R"CSS(
<style>
body { font-family: sans-serif; margin: 2em; color: #222; }
h1 { font-size: 1.4em; }
input, button, textarea { font-size: 1em; margin: 0.2em 0; }
.device { display: block; margin: 0.4em 0; padding: 0.5em 1em; }
#status, #log { color: #555; white-space: pre-wrap; font-family: monospace; }
</style>
)CSS";

// Shared by the pages: a promise around Native.sendRequest.
const char* kBridgeHelper = R"JS(
function native(cmd, info, webType) {
  return new Promise(function (resolve) {
    if (!window.Native || typeof window.Native.sendRequest !== 'function') { resolve(null); return; }
    window.Native.sendRequest(JSON.stringify({ webType: webType || 0, cmd: cmd, requestInfo: info || {} }), function (resp) {
      try { resolve(typeof resp === 'string' ? JSON.parse(resp) : resp); } catch (e) { resolve(resp); }
    });
  });
}
function replyCode(r) {
  if (!r || !r.responseInfo) return null;
  var i = r.responseInfo;
  return i.code !== undefined ? i.code : i.error_code;
}
async function post(path, body) {
  var r = await fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json;charset=UTF-8' },
                              body: JSON.stringify(body || {}) });
  return r.json();
}
function show(id, text) { document.getElementById(id).textContent = text; }
)JS";

}  // namespace

std::string loginPageHtml(const std::string& appId) {
    std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Zumak sign-in</title>)HTML";
    html += kStyle;
    html += R"HTML(</head><body>
<h1>Sign in to Zumak</h1>
<form id="login">
  <div><input id="phone" placeholder="Phone number" value=""></div>
  <div><input id="password" type="password" placeholder="Password" value=""></div>
  <div><button id="signin" type="submit">Sign in</button></div>
</form>
<div id="devices"></div>
<p id="status"></p>
<script>
var APP_ID = ")HTML";
    html += appId;
    html += R"HTML(";
)HTML";
    html += kBridgeHelper;
    html += R"HTML(
var session = { token: '', userId: '' };

async function listDevices() {
  var r = await post('/app/api/dorer/v2/accountBindList?appId=' + encodeURIComponent(APP_ID) +
                     '&accessToken=' + encodeURIComponent(session.token) + '&page=1&limit=100', { ak: session.token });
  if (r.code !== 0) { show('status', 'Device list failed: ' + r.msg); return; }
  var box = document.getElementById('devices');
  box.innerHTML = '<h2>Choose a device</h2>';
  (r.data.devices || []).forEach(function (dev) {
    var b = document.createElement('button');
    b.className = 'device';
    b.textContent = (dev.deviceNickName || dev.deviceName) + ' (' + dev.deviceId + ')';
    b.onclick = function () { chooseDevice(dev); };
    box.appendChild(b);
  });
}

async function chooseDevice(dev) {
  var ts = Math.floor(Date.now() / 1000);
  var r = await post('/app/api/dorer/v3/devAccessTokenV2?appId=' + encodeURIComponent(APP_ID) + '&timestamp=' + ts,
                     { ak: session.token, deviceId: dev.deviceId, deviceType: dev.deviceType, client_unique_key: '' });
  if (r.code !== 0) { show('status', 'Device token failed: ' + r.msg); return; }
  show('status', 'Opening ' + dev.deviceId + ' ...');
  var reply = await native(0, { userToken: session.token, kid: r.data.kid, deviceInfo: dev });
  if (reply === null) { show('status', 'Signed in (no native bridge on this page).'); return; }
  var code = replyCode(reply);
  if (code !== 0) show('status', 'Sign-in failed (' + code + '): ' + (reply.responseInfo.errMsg || ''));
}

document.getElementById('login').onsubmit = async function (ev) {
  ev.preventDefault();
  var phone = document.getElementById('phone').value;
  var r = await post('/account/app/dorer/v1/login', { phone: phone, password: document.getElementById('password').value });
  if (r.code !== 0) { show('status', r.msg); return; }
  session.token = r.data.accessToken;
  session.userId = r.data.userId;
  await native(4, { key: 'login-param', value: JSON.stringify({ phone: phone, autoLogin: 1, accessToken: session.token }) });
  native(1, { menuType: 1, accessToken: session.token });
  listDevices();
};

(async function () {
  var stored = await native(5, { key: 'login-param' });
  var value = stored && stored.responseInfo && stored.responseInfo.data ? stored.responseInfo.data.value : '';
  try {
    var p = value ? JSON.parse(value) : null;
    if (p && p.autoLogin && p.accessToken) {
      session.token = p.accessToken;
      document.getElementById('phone').value = p.phone || '';
      listDevices();
    }
  } catch (e) {}
})();
</script>
</body></html>
)HTML";
    return html;
}

std::string desktopPageHtml() {
    std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Zumak desktop</title>)HTML";
    html += kStyle;
    html += R"HTML(</head><body>
<h1>Zumak desktop</h1>
<p id="greeting"></p>
<p id="session"></p>
<div>
  <button id="files">List my files</button>
  <button id="logout">Log out</button>
</div>
<h2>Command</h2>
<div><input id="cmd" size="6" value="1000"> <textarea id="info" rows="3" cols="60">{}</textarea></div>
<div><button id="send">Send</button></div>
<p id="status"></p>
<h2>Events</h2>
<div id="log"></div>
<script>
)HTML";
    html += kBridgeHelper;
    html += R"HTML(
function route() {
  var h = location.hash || '';
  var q = h.indexOf('?') >= 0 ? h.substring(h.indexOf('?') + 1) : location.search.substring(1);
  var out = { route: h.split('?')[0] };
  q.split('&').forEach(function (kv) {
    if (!kv) return;
    var i = kv.indexOf('=');
    out[decodeURIComponent(i < 0 ? kv : kv.substring(0, i))] = i < 0 ? '' : decodeURIComponent(kv.substring(i + 1));
  });
  return out;
}
var session = route();
show('session', 'Device ' + (session.deviceId || '?') + ', user ' + (session.userName || '?') + ', page ' + session.route);
show('greeting', session.userName ? 'Welcome, ' + session.userName + '!' : 'Not signed in.');

function logEvent(text) {
  var log = document.getElementById('log');
  log.textContent = text + '\n' + log.textContent;
}
window.receiveNativeRequest = function (cmd, msg) {
  var text = msg || '';
  try { text = decodeURIComponent(text); } catch (e) {}
  logEvent('native request ' + cmd + ' ' + text);
};
window.backHomePosition = function (n) { logEvent('full screen ' + (n === 0 ? 'on' : 'off')); };
window.openFolderLocation = function (path, secret) { logEvent('open folder ' + path + ' ' + secret); };
window.receiveWebsocketMsg = function (m) { logEvent('device: ' + JSON.stringify(m)); return 0; };

document.getElementById('files').onclick = async function () {
  var r = await native(52, { port: 80, protocol: 'http', method: 'POST', relatePath: '/zirivive/v1/basic/file/get_list',
                             params: { kid: session.kid || '', path: '/', offset: 0, len: 100 }, query: {}, headers: {} }, 1);
  show('status', JSON.stringify(r, null, 2));
};
document.getElementById('logout').onclick = function () { native(8, {}, 1); };
document.getElementById('send').onclick = async function () {
  var info = {};
  try { info = JSON.parse(document.getElementById('info').value || '{}'); } catch (e) { show('status', 'Not JSON'); return; }
  var r = await native(parseInt(document.getElementById('cmd').value, 10), info, 1);
  show('status', r === null ? 'No native bridge on this page.' : JSON.stringify(r, null, 2));
};
</script>
</body></html>
)HTML";
    return html;
}

std::string documentPageHtml() {
    std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Zumak documents</title>)HTML";
    html += kStyle;
    html += R"HTML(</head><body>
<h1>Zumak</h1>
<p id="doc"></p>
<script>document.getElementById('doc').textContent = 'Document: ' + (location.hash || '').replace('#/doc/', '');</script>
</body></html>
)HTML";
    return html;
}

}  // namespace zm::sim
