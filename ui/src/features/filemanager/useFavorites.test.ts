import { describe, expect, it } from 'vitest';
import { parseFavorites } from './useFavorites';

describe('stored favourites', () => {
  it.each([
    [null, []],
    ['', []],
    ['not json', []],
    ['{"id":"a","path":"/x"}', []],
    ['[{"id":"a","path":"/x"},{"id":1,"path":"/y"},{"id":"c","path":""},{"id":"d"},null,{"id":"e","path":"/x"},{"id":"f","path":"/z"}]', [
      { id: 'a', path: '/x' },
      { id: 'f', path: '/z' },
    ]],
  ])('%j gives %j', (value, list) => expect(parseFavorites(value)).toEqual(list));
});
