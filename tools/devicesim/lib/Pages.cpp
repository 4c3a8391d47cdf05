// The cloud's small web pages: sign-in, desktop and documents. Plain HTML and JavaScript; they call the
// native bridge object "Native" when the client has injected it.
#include "Internal.h"

namespace zm::sim {

namespace {

// One complete style element that every page builder in this namespace appends while its head is
// still open. The pre-wrap rule on #status and #log matters to the scripts: logEvent joins entries
// with newlines and the desktop's Send button shows JSON indented by two spaces, and both would
// collapse to one line without it.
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
    // The bridge has already decoded the reply: decoding it again would turn a "%41" in a file name into "A".
    window.Native.sendRequest(JSON.stringify({ webType: webType || 0, cmd: cmd, requestInfo: info || {} }), function (resp) {
      if (typeof resp !== 'string') { resolve(resp); return; }
      try { resolve(JSON.parse(resp)); } catch (e) { resolve(resp); }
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
// The page's route and the members of its query, after "#" as the client writes them, else the search part.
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
)JS";

// A value as a script literal that cannot end the script element.
std::string scriptLiteral(const std::string& value) {
    // The result carries its own double quotes, so a caller appends it directly after "var X = "
    // and adds none. The value must be valid UTF-8, because dump() throws on bytes that are not.
    std::string out;
    for (char c : json(value).dump()) out += c == '<' ? std::string("\\u003c") : std::string(1, c);
    return out;
}

}  // namespace

// Builds the sign-in page from its argument and the constants above, touching no simulator state
// and so needing no lock of its own. In the browser the form posts the login, keeps the access
// token in the page's session variable, lists the account's devices as buttons, and on a click
// fetches a device token and hands user token, kid and device record to native command 0. A stored
// login skips the form. Without the bridge the page still signs in and lists devices, then says
// that there is no bridge.
std::string loginPageHtml(const std::string& appId) {
    // Ends after the title with the head still open, so that the style element appended next lands
    // inside it.
    std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Zumak sign-in</title>)HTML";
    // Has to come before the next literal, which begins by closing the head.
    html += kStyle;
    // This literal stops in the middle of a JavaScript statement, just after the opening quote of
    // APP_ID. The next two appends supply the id and the closing quote, so these three belong
    // together and nothing may be put between them.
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
    // The script passes this value through encodeURIComponent each time it builds a query, so it
    // is given here in its plain, not percent-encoded form.
    html += appId;
    // Closes the string and the statement opened above; the script element stays open for the
    // helper and the page's own code.
    html += R"HTML(";
)HTML";
    // Supplies native, replyCode, post and show to the script below, within the same script
    // element. native never rejects when the bridge is absent; it resolves to null, and the
    // callers test for that.
    html += kBridgeHelper;
    // On load the script asks command 5 for "login-param", the key that command 4 wrote after an
    // earlier sign-in. The stored value is itself a JSON string, so it is parsed a second time; if
    // it is empty, broken or lacks autoLogin or a token, the form simply stays. After a fresh
    // login the save is awaited before command 1 is sent, while the answer to command 1 is not
    // waited for. listDevices resets the box before it fills it, so signing in twice does not
    // double the buttons, and chooseDevice sends its timestamp in whole seconds.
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

// Builds the desktop page, a control panel for the native bridge: nearly every button sends one
// numbered command and writes the outcome to #status. Its calls pass 1 as webType, while the
// sign-in, camera and update pages leave it at 0. A number has meaning only together with the page
// that sends it: 0 is a download here, the device sign-in on the login page, the picture list on
// the photo page and "Later" on the update page. Check the page before reusing or moving a
// command.
std::string desktopPageHtml(const std::string& appId) {
    // Same assembly order as the other pages: title, shared style, body markup, then one script
    // element put together from several pieces.
    std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Zumak desktop</title>)HTML";
    html += kStyle;
    // The script looks up the ids in this markup with getElementById and sets handlers on the
    // results at load time. A renamed or removed id gives null there, and the assignment throws
    // and ends the script, so every handler after that point is missing too. Change an id in both
    // places. The tables are left empty because the script fills them, and the literal ends with
    // the script element open.
    html += R"HTML(</head><body>
<h1>Zumak desktop</h1>
<p id="greeting"></p>
<p id="session"></p>
<h2>Device folder</h2>
<div><input id="dir" size="30" value="/"> <button id="files">List</button> <button id="up">Up</button>
  <button id="myspace">My space</button></div>
<table id="listing"></table>
<div>
  <button id="download">Download selected</button>
  <button id="upload">Upload files here</button>
  <button id="uploadFolder">Upload a folder here</button>
  <button id="album">Upload to photo album</button>
  <button id="deviceAlbum">Upload to the device's album</button>
  <button id="dropUpload">Upload dropped files</button>
  <button id="openSel">Open selected</button>
</div>
<div id="drop" style="border: 2px dashed #999; padding: 1em; margin: 0.5em 0;">Drop files on the window, then press "Upload dropped files".</div>
<h2>Transfers</h2>
<div><button id="startAll">Start all</button> <button id="stopAll">Stop all</button> <button id="clear">Clear finished</button>
  <button id="del">Delete selected</button></div>
<table id="tasks"></table>
<h2>Local files</h2>
<div><input id="localPath" size="40"> <button id="check">Check</button> <button id="remove">Delete</button> <button id="open">Open</button></div>
<h2>Cameras</h2>
<div><button id="cameras">List cameras</button></div>
<table id="cameraList"></table>
<h2>Settings</h2>
<table id="settings"></table>
<div><button id="chooseFolder">Choose download folder</button> <button id="clearCache">Empty cache</button></div>
<h2>Feedback</h2>
<div><button id="feedbackOpen">Open feedback</button> <button id="feedbackAttach">Attach a picture or movie</button>
  <button id="feedbackClose">Close feedback</button></div>
<table id="attachments"></table>
<div><input id="contact" placeholder="contact"> <input id="content" placeholder="what happened" size="40">
  <label><input type="checkbox" id="sendLog"> with logs</label> <button id="feedback">Send</button>
  <button id="feedbackOld">Send (without type)</button></div>
<h2>Pictures</h2>
<div><button id="avatar">Change avatar</button> <button id="wallpaper">Change wallpaper</button> <span id="pictureOut"></span></div>
<h2>App center</h2>
<div><button id="apps">List apps</button> <span id="appsOut"></span></div>
<div><input id="containerId" size="12" value="c1"> <button id="exportLog">Export container log</button></div>
<h2>Account and device</h2>
<div><button id="switch">Switch device</button> <button id="leave">Leave device</button> <button id="logout">Log out</button>
  <button id="qrCode">Save the app's QR code</button></div>
<h2>Command</h2>
<div><input id="cmd" size="6" value="1000"> <textarea id="info" rows="3" cols="60">{}</textarea></div>
<div><button id="send">Send</button></div>
<p id="status"></p>
<h2>Events</h2>
<div id="log"></div>
<script>
)HTML";
    // This check runs first in the script. A hash that starts with one of the two routes, such as
    // "#/image-preview?a=1", moves the window to "/mvos/photo.html" with its search and hash parts
    // kept. location.replace leaves no history entry, but it does not stop the running script. The
    // throw does that: it leaves forEach and ends the whole script, so the page being left does
    // not start polling tasks or reading settings over the bridge.
    html += R"HTML(
// The photo-browser and update windows open this page at their own routes: they have pages of their own.
[['#/image-preview', '/mvos/photo.html'], ['#/updateApp', '/mvos/updateApp']].forEach(function (own) {
  if ((location.hash || '').indexOf(own[0]) !== 0) return;
  location.replace(own[1] + location.search + location.hash);
  throw new Error('moved to ' + own[1]);
});
)HTML";
    // Part of the same script element as the route check, so the throw there also keeps the code
    // below from running. Besides the bridge calls, this page needs route() from it to fill its
    // session variable.
    html += kBridgeHelper;
    // Read only by switchDevice, which needs it in the query of the bind list call to find the
    // full record of the device with the typed id.
    html += "var APP_ID = \"" + appId + "\";\n";
    // Shared page state is session (from the URL), selected (ticked files by path), shownTasks
    // (ticked tasks by id) and feedbackOpen. list() empties selected, so ticks do not carry over
    // to another folder; shownTasks outlives each redraw and is trimmed to the listed tasks. Both
    // polls set their next timer only after the current pass, so a slow reply does not pile up
    // calls. Delete refuses an empty tick list, since for start and stop an empty list means all
    // tasks. drawSettings wraps each handler in a function call because var would otherwise leave
    // all rows sharing the last s.
    html += R"HTML(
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

function info(r) { return r && r.responseInfo ? r.responseInfo : {}; }
function el(tag, text) { var e = document.createElement(tag); if (text !== undefined) e.textContent = text; return e; }
function button(text, f) { var b = el('button', text); b.onclick = f; return b; }
// A byte count as a person reads it.
function sizeText(n) {
  n = Number(n);
  if (!isFinite(n) || n < 0) return '';
  if (n < 1024) return n + ' B';
  var units = ['KB', 'MB', 'GB', 'TB'], v = n / 1024, i = 0;
  while (v >= 1024 && i < units.length - 1) { v /= 1024; ++i; }
  return (v < 10 ? v.toFixed(1) : String(Math.round(v))) + ' ' + units[i];
}
// A reply in words: done, or the failure's code and message; plain values it carries follow as "name: value".
function outcome(r) {
  if (r === null) return 'no native bridge on this page';
  var i = info(r), code = replyCode(r);
  var message = i.errMsg || i.error_msg || i.message || i.msg || '';
  if (code === null || code === undefined) return 'no answer';
  if (code !== 0) return 'failed (' + code + ')' + (message ? ': ' + message : '');
  var d = i.data, parts = [];
  if (d && typeof d === 'object' && !Array.isArray(d))
    Object.keys(d).forEach(function (k) { var v = d[k]; if (v === null || typeof v !== 'object') parts.push(k + ': ' + v); });
  return 'done' + (parts.length ? ' (' + parts.join(', ') + ')' : '');
}
var selected = {};
async function list() {
  var dir = document.getElementById('dir').value || '/';
  var r = await native(52, { port: 80, protocol: 'http', method: 'POST', relatePath: '/zirivive/v1/basic/file/get_list',
                             params: { kid: session.kid || '', path: dir, offset: 0, len: 200 }, query: {}, headers: {} }, 1);
  native(5, { dir: dir }, 1);
  var t = document.getElementById('listing');
  t.innerHTML = '';
  selected = {};
  var files = (info(r).data || {}).file_list || [];
  var failed = replyCode(r) !== 0;
  if (!files.length) t.appendChild(el('tr')).appendChild(el('td', failed ? outcome(r) : 'Empty folder.'));
  files.forEach(function (f) {
    var tr = t.appendChild(el('tr'));
    var box = el('input'); box.type = 'checkbox';
    box.onchange = function () { if (box.checked) selected[f.path] = f; else delete selected[f.path]; };
    tr.appendChild(el('td')).appendChild(box);
    var name = tr.appendChild(el('td', (f.is_dir ? '[folder] ' : '') + (f.name || f.path)));
    if (f.is_dir) { name.style.cursor = 'pointer'; name.onclick = function () { document.getElementById('dir').value = f.path; list(); }; }
    tr.appendChild(el('td', f.size !== undefined && !f.is_dir ? sizeText(f.size) : ''));
  });
  show('status', failed ? 'List ' + dir + ': ' + outcome(r) : 'Listed ' + dir + ': ' + files.length + ' entries');
}
document.getElementById('files').onclick = list;
document.getElementById('up').onclick = function () {
  var d = document.getElementById('dir').value.replace(/\/+$/, '');
  document.getElementById('dir').value = d.substring(0, d.lastIndexOf('/')) || '/';
  list();
};
// The user's own space, where uploads may go, as the device names it.
document.getElementById('myspace').onclick = async function () {
  var r = await native(52, { port: 80, protocol: 'http', method: 'POST', relatePath: '/zirivive/v1/basic/file/spaces',
                             params: { kid: session.kid || '' }, query: {}, headers: {} }, 1);
  var parts = ((info(r).data || {}).user || {}).partitions || [];
  document.getElementById('dir').value = parts.length ? parts[0].path : '/';
  list();
};
async function cmd(n, i) { var r = await native(n, i || {}, 1); show('status', n + ': ' + outcome(r)); return r; }
document.getElementById('download').onclick = function () {
  cmd(0, { file_list: Object.keys(selected).map(function (p) { return { path: p, is_dir: !!selected[p].is_dir }; }) });
};
document.getElementById('upload').onclick = function () { cmd(2, { des_path: document.getElementById('dir').value, is_dir: false }); };
document.getElementById('uploadFolder').onclick = function () { cmd(2, { des_path: document.getElementById('dir').value, is_dir: true }); };
document.getElementById('album').onclick = function () { cmd(67, { desPath: document.getElementById('dir').value }); };
// Without a folder the client asks the device where its album is.
document.getElementById('deviceAlbum').onclick = function () { cmd(67, {}); };
// Files dragged onto the window are taken as a web desktop takes them: the page accepts the drag, which is
// what lets the client record the drop, and "Upload dropped files" sends what it recorded.
var dropBox = document.getElementById('drop');
var dropHint = dropBox.textContent;
function carriesFiles(e) {
  var types = e.dataTransfer ? Array.prototype.slice.call(e.dataTransfer.types || []) : [];
  return types.indexOf('Files') >= 0 || types.indexOf('text/uri-list') >= 0;
}
function droppedNames(e) {
  var names = [], files = e.dataTransfer.files || [];
  for (var i = 0; i < files.length; i++) names.push(files[i].name);
  if (names.length) return names;
  (e.dataTransfer.getData('text/uri-list') || '').split(/\r?\n/).forEach(function (line) {
    line = line.trim();
    if (!line || line[0] === '#') return;
    var last = line.replace(/\/+$/, '').split('/').pop();
    try { last = decodeURIComponent(last); } catch (err) {}
    names.push(last);
  });
  return names;
}
['dragenter', 'dragover'].forEach(function (type) {
  document.addEventListener(type, function (e) {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    dropBox.style.borderColor = '#36c';
  });
});
document.addEventListener('dragleave', function (e) { if (!e.relatedTarget) dropBox.style.borderColor = '#999'; });
document.addEventListener('drop', function (e) {
  if (!carriesFiles(e)) return;
  e.preventDefault();
  dropBox.style.borderColor = '#999';
  var names = droppedNames(e);
  dropBox.textContent = (names.length ? 'Dropped: ' + names.join(', ') : 'Dropped files') + '. Press "Upload dropped files" to upload them here.';
});
document.getElementById('dropUpload').onclick = async function () {
  var r = await native(71, { desPath: document.getElementById('dir').value }, 1);
  // The client answers -99999 when it holds no drop.
  show('status', '71: ' + (replyCode(r) === -99999 ? 'nothing was dropped: drag files onto the window first' : outcome(r)));
  dropBox.textContent = dropHint;
};
document.getElementById('openSel').onclick = function () {
  var files = Object.keys(selected).map(function (p) {
    return { path: p, name: selected[p].name || p.split('/').pop(), file_size: selected[p].size || 0, is_click: false };
  });
  if (files.length) files[0].is_click = true;
  cmd(1, { file_list: files });
};

// The ticked tasks, kept to those the list shows: a task that left the list (deleted, cleared) is no longer
// selected, so the next delete names only tasks that still exist.
var shownTasks = {};
var taskStates = ['running', 'waiting', 'paused', 'interrupted', 'failed', 'completed', 'cancelled'];
function progressCell(done, all) {
  var td = el('td');
  if (!all) return td;
  var percent = Math.max(0, Math.min(100, Math.floor(100 * done / all)));
  var bar = td.appendChild(el('progress'));
  bar.max = 100;
  bar.value = percent;
  var label = td.appendChild(el('span', percent + '%'));
  label.style.marginLeft = '0.4em';
  return td;
}
async function drawTasks() {
  var r = await native(27, { task_status: 0, task_type: 2 }, 1);
  var t = document.getElementById('tasks');
  var data = info(r).data || {};
  var tasks = data.task_list || data.list || [];
  var listed = {};
  t.innerHTML = '';
  tasks.forEach(function (k) {
    var id = k.id !== undefined ? k.id : k.task_id;
    listed[id] = true;
    var tr = t.appendChild(el('tr'));
    var box = el('input'); box.type = 'checkbox'; box.checked = !!shownTasks[id];
    box.onchange = function () { if (box.checked) shownTasks[id] = 1; else delete shownTasks[id]; };
    tr.appendChild(el('td')).appendChild(box);
    tr.appendChild(el('td', (k.type === 1 ? 'up ' : 'down ') + (k.task_name || k.name || id)));
    var done = Number(k.completed_size || 0), all = Number(k.total_size || 0);
    tr.appendChild(progressCell(done, all));
    var state = taskStates[k.status] || 'unknown';
    if (k.status === 4 && k.err_no) state += ' (' + k.err_no + ')';
    tr.appendChild(el('td', state));
    tr.appendChild(el('td', all ? sizeText(done) + ' of ' + sizeText(all) : sizeText(done)));
    tr.appendChild(el('td', k.speed ? sizeText(k.speed) + '/s' : ''));
    tr.appendChild(el('td', k.local_path || ''));
    tr.appendChild(el('td')).appendChild(button('start', function () { cmd(30, { task_list: [id] }); }));
    tr.appendChild(el('td')).appendChild(button('stop', function () { cmd(31, { task_list: [id] }); }));
  });
  Object.keys(shownTasks).forEach(function (id) { if (!listed[id]) delete shownTasks[id]; });
}
async function pollTasks() {
  try { await drawTasks(); } finally { setTimeout(pollTasks, 1000); }
}
if (window.Native) pollTasks();
// An empty list means every task.
document.getElementById('startAll').onclick = function () { cmd(30, { task_list: [] }); };
document.getElementById('stopAll').onclick = function () { cmd(31, { task_list: [] }); };
document.getElementById('clear').onclick = async function () { await cmd(29, {}); drawTasks(); };
document.getElementById('del').onclick = async function () {
  var ids = Object.keys(shownTasks).map(Number);
  if (!ids.length) { show('status', '28: no task ticked'); return; }
  await cmd(28, { task_list: ids });
  drawTasks();
};

document.getElementById('check').onclick = function () { cmd(16, { path: document.getElementById('localPath').value }); };
document.getElementById('remove').onclick = function () { cmd(14, { file_list: [document.getElementById('localPath').value] }); };
document.getElementById('open').onclick = function () { cmd(7, { file_local_path: document.getElementById('localPath').value }); };

// Settings rows: each shows what native code reads back and writes what the control says.
var settings = [
  { name: 'Launch at login', read: 22, key: 'isOpen', write: 23 },
  { name: 'Closing the window quits', read: 64, key: 'quit', write: 65 },
  { name: 'Always use the download folder', read: 72, key: 'use', write: 73 },
  { name: 'Zoom', read: 56, key: 'factor', write: 55, writeKey: 'factor', number: true },
  { name: 'Download folder', read: 24, key: 'downloadPath' },
  { name: 'Cache size', read: 20, key: 'size' },
  { name: 'Version', read: 26, key: 'version' },
];
async function drawSettings() {
  var t = document.getElementById('settings');
  t.innerHTML = '';
  for (var i = 0; i < settings.length; ++i) {
    var s = settings[i];
    var v = (info(await native(s.read, {}, 1)).data || {})[s.key];
    var tr = t.appendChild(el('tr'));
    tr.appendChild(el('td', s.name));
    var cell = tr.appendChild(el('td'));
    if (s.write && !s.number) {
      var box = el('input'); box.type = 'checkbox'; box.checked = !!v; box.id = 'setting-' + s.key;
      (function (s, box) { box.onchange = async function () { var a = {}; a[s.key] = box.checked; await cmd(s.write, a); drawSettings(); }; })(s, box);
      cell.appendChild(box);
    } else if (s.write) {
      var input = el('input'); input.value = v; input.size = 5;
      (function (s, input) { input.onchange = async function () { var a = {}; a[s.writeKey] = parseFloat(input.value); await cmd(s.write, a); drawSettings(); }; })(s, input);
      cell.appendChild(input);
    } else {
      cell.textContent = String(v);
    }
  }
}
if (window.Native) drawSettings();
document.getElementById('chooseFolder').onclick = async function () { await cmd(25, {}); drawSettings(); };
document.getElementById('clearCache').onclick = async function () { await cmd(21, {}); drawSettings(); };
document.getElementById('feedback').onclick = function () {
  cmd(62, { contact: document.getElementById('contact').value, content: document.getElementById('content').value,
            sendLog: document.getElementById('sendLog').checked, type: 1 });
};
var feedbackOpen = false;
async function pollAttachments() {
  if (!feedbackOpen) return;
  var r = await native(60, { taskKey: '' }, 1);
  var t = document.getElementById('attachments');
  t.innerHTML = '';
  (info(r).data || []).forEach(function (m) {
    var tr = t.appendChild(el('tr'));
    tr.appendChild(el('td', (m.type === 1 ? 'movie ' : 'picture ') + m.taskKey.substring(0, 8)));
    tr.appendChild(el('td', m.taskStatus === 1 ? 'done' : m.taskStatus === -1 ? 'failed ' + m.errMsg : m.progress + '%'));
    tr.appendChild(el('td', m.remoteFilePath));
    tr.appendChild(el('td')).appendChild(button('cancel', function () { cmd(61, { taskKey: m.taskKey }); }));
  });
  setTimeout(pollAttachments, 1000);
}
document.getElementById('feedbackOpen').onclick = async function () { await cmd(57, {}); feedbackOpen = true; pollAttachments(); };
document.getElementById('feedbackClose').onclick = async function () { feedbackOpen = false; await cmd(58, {}); document.getElementById('attachments').innerHTML = ''; };
document.getElementById('feedbackAttach').onclick = function () { cmd(59, {}); };
document.getElementById('feedbackOld').onclick = function () {
  cmd(50, { contact: document.getElementById('contact').value, content: document.getElementById('content').value,
            sendLog: document.getElementById('sendLog').checked });
};
document.getElementById('avatar').onclick = async function () { var r = await cmd(11, {}); show('pictureOut', JSON.stringify(info(r))); };
document.getElementById('wallpaper').onclick = async function () { var r = await cmd(63, {}); show('pictureOut', JSON.stringify(info(r))); };
document.getElementById('apps').onclick = async function () {
  var r = await cmd(35, { page: 1, page_size: 50 });
  show('appsOut', JSON.stringify(info(r).data || {}));
};
document.getElementById('exportLog').onclick = function () { cmd(74, { containerId: document.getElementById('containerId').value }); };
document.getElementById('switch').onclick = function () {
  var id = window.prompt('Device id', session.deviceId || '');
  if (id) switchDevice(id);
};
// The client takes the whole record of the bind list for the device it switches to.
async function switchDevice(id) {
  var r = await post('/app/api/dorer/v2/accountBindList?appId=' + encodeURIComponent(APP_ID) +
                     '&accessToken=' + encodeURIComponent(session.ak || '') + '&page=1&limit=100', { ak: session.ak || '' });
  var dev = ((r.data || {}).devices || []).filter(function (d) { return d.deviceId === id; })[0];
  cmd(10, { device_info: dev || { deviceId: id } });
}
async function listCameras() {
  var r = await native(52, { port: 80, protocol: 'http', method: 'POST', relatePath: '/zirivive/v1/camera/list',
                             params: { kid: session.kid || '' }, query: {}, headers: {} }, 1);
  var t = document.getElementById('cameraList');
  t.innerHTML = '';
  var cams = (info(r).data || {}).camera_list || [];
  if (!cams.length) t.appendChild(el('tr')).appendChild(el('td', info(r).error_msg || 'No cameras.'));
  cams.forEach(function (c) {
    var tr = t.appendChild(el('tr'));
    tr.appendChild(el('td', c.name + ' (' + c.id + ')'));
    tr.appendChild(el('td')).appendChild(button('live view', function () { cmd(76, c); }));
    tr.appendChild(el('td')).appendChild(button('remove', async function () {
      var d = await native(52, { port: 80, protocol: 'http', method: 'POST', relatePath: '/zirivive/v1/camera/delete',
                                 params: { kid: session.kid || '', id: c.id }, query: {}, headers: {} }, 1);
      if (replyCode(d) === 0) native(77, c, 1);
      listCameras();
    }));
  });
}
document.getElementById('cameras').onclick = listCameras;
document.getElementById('qrCode').onclick = function () { cmd(51, {}); };
document.getElementById('leave').onclick = function () { native(66, {}, 1); };
document.getElementById('logout').onclick = function () { native(8, {}, 1); };
document.getElementById('send').onclick = async function () {
  var a = {};
  try { a = JSON.parse(document.getElementById('info').value || '{}'); } catch (e) { show('status', 'Not JSON'); return; }
  var r = await native(parseInt(document.getElementById('cmd').value, 10), a, 1);
  show('status', r === null ? 'No native bridge on this page.' : JSON.stringify(r, null, 2));
};
</script>
</body></html>
)HTML";
    // Some results the script computes, for checking a change: sizeText(1536) gives "1.5 KB" and
    // 10240 gives "10 KB", because one decimal is kept only below 10; a task with 1 of 3 bytes
    // done shows 33%, and one with no total gets an empty progress cell. "Up" strips trailing
    // slashes first, so "/a/b/" becomes "/a", and "/a" becomes "/".
    return html;
}

// Builds the page a document link opens. It is the one page here without the bridge helper: it
// makes no native or network call and only shows which document its URL names.
std::string documentPageHtml() {
    std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Zumak documents</title>)HTML";
    html += kStyle;
    // The document name comes from the hash in the browser, so the server's text is the same for
    // every document: "#/doc/abc" shows "Document: abc", and no hash shows "Document: " with
    // nothing after it. Setting textContent keeps a name with markup characters as plain text.
    html += R"HTML(</head><body>
<h1>Zumak</h1>
<p id="doc"></p>
<script>document.getElementById('doc').textContent = 'Document: ' + (location.hash || '').replace('#/doc/', '');</script>
</body></html>
)HTML";
    return html;
}

// Builds the picture window's page. The list of pictures is not in the HTML: the script asks
// native command 0 for it on load, and again whenever window.reloadImgData is called, the hook
// left for the native side to announce new pictures. The button passes the device's pictures back
// to native command 1 for download.
std::string photoBrowserPageHtml() {
    std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Zumak photos</title>)HTML";
    // The next literal opens with a second style element, so the head must still be open after
    // this one.
    html += kStyle;
    // Rules only this page needs, kept out of the shared style. The two maximums shrink a picture
    // without distorting it: one of 1000 by 2000 pixels is shown at 90 by 180. "No pictures yet."
    // is what stays visible in a plain browser, where load() is not called.
    html += R"HTML(<style>.photo { display: inline-block; margin: 0.5em; text-align: center; }
.photo img { max-width: 240px; max-height: 180px; display: block; }</style>
</head><body>
<h1>Zumak photos</h1>
<p id="count">No pictures yet.</p>
<div id="photos"></div>
<div><button id="download">Download the device pictures</button></div>
<p id="status"></p>
<script>
)HTML";
    // native and show come from here; the page's own code adds just the info() shortcut, which
    // turns a null or malformed reply into an empty object so that the lookups after it do not
    // throw.
    html += kBridgeHelper;
    // load() replaces the shown array and the boxes together, so what the button downloads matches
    // what is on screen. Only paths that start with http: or https: get an img element; others
    // appear by name alone. For the download, files marked is_local_file are left out because they
    // are on this computer already, and disk_path is preferred over path, since path may be just
    // the URL the picture is displayed from.
    html += R"HTML(
var shown = [];
function info(r) { return r && r.responseInfo ? r.responseInfo : {}; }
async function load() {
  var r = await native(0, {}, 1);
  shown = (info(r).data || {}).file_list || [];
  var box = document.getElementById('photos');
  box.innerHTML = '';
  shown.forEach(function (f) {
    var d = box.appendChild(document.createElement('div'));
    d.className = 'photo';
    var path = String(f.path || '');
    if (/^https?:/.test(path)) { var img = d.appendChild(document.createElement('img')); img.src = path; }
    var label = d.appendChild(document.createElement('span'));
    label.textContent = (f.name || path) + (f.is_local_file ? ' (on this computer)' : '');
  });
  show('count', shown.length + ' picture(s)');
}
window.reloadImgData = function () { load(); };
document.getElementById('download').onclick = async function () {
  var files = shown.filter(function (f) { return !f.is_local_file; })
                   .map(function (f) { return { path: f.disk_path || f.path, is_dir: false }; });
  var r = await native(1, { file_list: files }, 1);
  show('status', '1: ' + JSON.stringify(info(r)));
};
if (window.Native) load();
</script>
</body></html>
)HTML";
    return html;
}

// The device's live view of one camera, opened by the desktop's camera command in the client's camera window.
std::string cameraPageHtml() {
    // The camera is not a parameter: the same HTML serves every camera, and the script learns
    // which one it shows from native command 1 after loading. Until that answers, camera is an
    // empty object, and for this reason the script falls back to "Camera", "?" or an empty id
    // wherever it reads a name or id.
    std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Zumak live view</title>)HTML";
    html += kStyle;
    // The canvas size is tied to the drawing code: six bars 80 pixels apart make up exactly the
    // 480 of the width, and the wrap-around uses 480 as a fixed number. The caption is drawn at
    // height 250 of 270. Change the size here and the numbers in draw() together. The button for
    // tilting up has the id "upward" but sends the direction "up".
    html += R"HTML(</head><body>
<h1 id="title">Live view</h1>
<p id="session"></p>
<canvas id="view" width="480" height="270" style="background: #123; display: block;"></canvas>
<div>
  <button id="left">Turn left</button> <button id="right">Turn right</button>
  <button id="upward">Tilt up</button> <button id="down">Tilt down</button>
</div>
<div><button id="cameraStatus">Camera status</button> <button id="address">Stream address</button>
  <button id="note">Write to the log</button></div>
<p id="out"></p>
<h2>Events</h2>
<div id="log"></div>
<script>
)HTML";
    // Gives this page route() for the device and user in its URL, and native(), which it calls
    // without a webType, so 0 is sent.
    html += kBridgeHelper;
    // A turn button does not move the picture itself. It sends command 75 with the request as a
    // JSON string, and aim changes only when receiveWebsocketMsg gets a camera_ptz message with
    // code 0 for this camera's id, so a refused move or one for another camera leaves the view
    // still. Turning right adds 20 to aim.x, which is subtracted in draw(), so the bars shift left
    // by 20. The remainder is taken twice because JavaScript keeps the sign: -20 becomes 460, and
    // the position stays from 0 up to 480.
    html += R"HTML(
var session = route();
var camera = {};
var aim = { x: 0, y: 0 };
function info(r) { return r && r.responseInfo ? r.responseInfo : {}; }
function logEvent(text) { var log = document.getElementById('log'); log.textContent = text + '\n' + log.textContent; }
window.receiveWebsocketMsg = function (m) {
  logEvent('device: ' + JSON.stringify(m));
  if (m && m.type === 'camera_ptz' && m.code === 0 && m.cameraId === camera.id) {
    if (m.direction === 'left') aim.x -= 20; else if (m.direction === 'right') aim.x += 20;
    else if (m.direction === 'up') aim.y -= 15; else if (m.direction === 'down') aim.y += 15;
  }
  return 0;
};
show('session', 'Device ' + (session.deviceId || '?') + ' (' + (session.deviceType || '?') + '), user ' + (session.userName || '?'));

// A moving picture with the time, standing in for the camera's stream.
function draw() {
  var c = document.getElementById('view'), g = c.getContext('2d'), t = Date.now() / 1000;
  g.fillStyle = '#123'; g.fillRect(0, 0, c.width, c.height);
  var colours = ['#c33', '#3c3', '#33c', '#cc3', '#3cc', '#c3c'];
  for (var i = 0; i < colours.length; ++i) {
    g.fillStyle = colours[i];
    g.fillRect(((i * 80 + t * 30 - aim.x) % 480 + 480) % 480, 40 + aim.y, 60, 120);
  }
  g.fillStyle = '#fff'; g.font = '20px monospace';
  g.fillText((camera.name || 'Camera') + '  ' + new Date().toLocaleTimeString(), 12, 250);
  requestAnimationFrame(draw);
}
draw();

async function cmd(n, i) { var r = await native(n, i || {}); show('out', n + ': ' + JSON.stringify(info(r))); return r; }
function turn(direction) {
  cmd(75, { message: JSON.stringify({ type: 'camera_ptz', cameraId: camera.id || '', direction: direction }) });
}
document.getElementById('left').onclick = function () { turn('left'); };
document.getElementById('right').onclick = function () { turn('right'); };
document.getElementById('upward').onclick = function () { turn('up'); };
document.getElementById('down').onclick = function () { turn('down'); };
document.getElementById('cameraStatus').onclick = function () {
  cmd(52, { port: 80, protocol: 'http', method: 'POST', relatePath: '/zirivive/v1/camera/list',
            params: { kid: session.kid || '' }, query: {}, headers: {} });
};
document.getElementById('address').onclick = function () { cmd(53, { port: 80 }); };
document.getElementById('note').onclick = function () { cmd(3000, { note: 'live view of ' + (camera.id || '?') }); };

(async function () {
  var d = info(await native(1, {})).data || {};
  camera = d;
  show('title', 'Live view: ' + (d.name || d.id || 'no camera'));
  var lang = (info(await native(1000, {})).data || {}).language;
  logEvent('language ' + (lang || '?'));
})();
</script>
</body></html>
)HTML";
    return html;
}

// The cloud's update page: the installed version against the newer one, later or download.
std::string updatePageHtml(const std::string& latestVersion, const std::string& downloadUrl) {
    // Only the newest version and the download address are known on the server and written into
    // the page. The installed version is the client's to tell, so the script asks for it once the
    // page runs.
    std::string html = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Zumak update</title>)HTML";
    html += kStyle;
    // The inline margin wins over the 2em that the shared style gives the body. The literal ends
    // right after "var LATEST = " with no quote, unlike APP_ID on the other pages, because
    // scriptLiteral brings its own.
    html += R"HTML(</head><body style="margin: 1em;">
<h1>A newer Zumak is available</h1>
<p id="versions"></p>
<div><button id="download">Download</button> <button id="later">Later</button></div>
<p id="status"></p>
<script>
var LATEST = )HTML";
    // With "2.0" the page reads var LATEST = "2.0"; once the next append has added the semicolon.
    html += scriptLiteral(latestVersion);
    // Finishes the LATEST statement before it starts the next one, so it has to stay between the
    // two values.
    html += ";\nvar DOWNLOAD = ";
    // Escaped in the same way as the version; the script uses it both as the argument of native
    // command 6 and as text in the status line.
    html += scriptLiteral(downloadUrl);
    html += ";\n";
    // The helper follows the two variables in the same script element, and all of them are in
    // place before the page's code below runs.
    html += kBridgeHelper;
    // Command 26 gives the installed version; without the bridge or without data in the reply a
    // "?" is shown in its place, as it is for an empty LATEST. "Later" sends command 0 and does
    // not look at the answer. "Download" passes the address to command 6, so the page itself does
    // not navigate, and then shows the reply's code next to the address; without a bridge that
    // code reads null.
    html += R"HTML(
(async function () {
  var r = await native(26, {});
  var mine = r && r.responseInfo && r.responseInfo.data ? r.responseInfo.data.version : '?';
  show('versions', 'Installed: ' + mine + '. Newest: ' + (LATEST || '?') + '.');
})();
document.getElementById('later').onclick = function () { native(0, {}); };
document.getElementById('download').onclick = async function () {
  var r = await native(6, { url: DOWNLOAD });
  show('status', 'Opened ' + DOWNLOAD + ' (' + replyCode(r) + ')');
};
</script>
</body></html>
)HTML";
    return html;
}

}  // namespace zm::sim
