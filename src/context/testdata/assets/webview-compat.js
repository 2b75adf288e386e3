if (!Object.hasOwn) {
  Object.hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
}
