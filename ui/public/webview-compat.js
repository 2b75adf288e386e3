// Runs before every module of the page: fills in what older web views lack.
(function () {
  if (typeof Object.hasOwn !== 'function') {
    Object.defineProperty(Object, 'hasOwn', {
      value: function hasOwn(object, key) {
        return Object.prototype.hasOwnProperty.call(Object(object), key);
      },
      writable: true,
      configurable: true,
    });
  }
})();
