(function () {
  /* Filled in by the web view: its own secret and the origin its host loaded. */
  var secret = "__ZM_SECRET__", origin = "__ZM_ORIGIN__";
  if (window.top !== window) return;
  var here = location.protocol === 'file:' ? 'file://' + location.pathname : location.protocol + '//' + location.host;
  if (here !== origin) return;
  if (window.EasyJS) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var listener = handlers && handlers.NativeListener;
  if (!listener) return;
  var post = function (text) { listener.postMessage(text); };
  window.EasyJS = {
    __callbacks: {},
    __events: {},
    mount: function (name, handler) { EasyJS.__events[name] = handler; },
    invokeJS: function (name, param) {
      var handler = EasyJS.__events[name];
      if (typeof handler === 'function') {
        var arg = param;
        try {
          var parsed = JSON.parse(param);
          if (typeof parsed === 'object') arg = parsed;
        } catch (e) { console.error(e); }
        return handler(arg);
      }
      console.log(name + '函数未定义');
    },
    invokeCallback: function (cbID, removeAfterExecute) {
      var args = Array.prototype.slice.call(arguments, 2).map(function (a) { return decodeURIComponent(a); });
      var cb = EasyJS.__callbacks[cbID];
      if (removeAfterExecute) EasyJS.__callbacks[cbID] = undefined;
      return cb.apply(window, args);
    },
    call: function (obj, functionName, args) {
      var pairs = [];
      for (var i = 0; i < args.length; i++) {
        if (typeof args[i] === 'function') {
          var cbID = '__cb' + (+new Date()) + Math.random();
          EasyJS.__callbacks[cbID] = args[i];
          pairs.push('f', cbID);
        } else {
          pairs.push('s', encodeURIComponent(args[i]));
        }
      }
      var text = obj + ':' + encodeURIComponent(functionName);
      if (pairs.length > 0) text += ':' + encodeURIComponent(pairs.join(':'));
      post(secret + ':' + text);
      var ret = EasyJS.retValue;
      EasyJS.retValue = undefined;
      if (ret) return decodeURIComponent(ret);
    },
    inject: function (obj, methods) {
      var target = window[obj] = {};
      methods.forEach(function (method) {
        target[method.replace(/:/g, '')] = function () {
          return EasyJS.call(obj, method, Array.prototype.slice.call(arguments));
        };
      });
    }
  };
})();
