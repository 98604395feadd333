import { describe, expect, it } from 'vitest';
import { dropLandsIn } from './dropZone';

// The zone as the upload page lays it out at 960 × 640: below the title and tag.
const zone = { left: 224, top: 110, right: 936, bottom: 242 };

describe('dropLandsIn', () => {
  it.each([
    ['the middle', { x: 580, y: 176 }, true],
    ['the top-left corner', { x: 224, y: 110 }, true],
    ['just inside the bottom-right corner', { x: 935.5, y: 241.9 }, true],
    ['the right edge', { x: 936, y: 176 }, false],
    ['the bottom edge', { x: 580, y: 242 }, false],
    ['the side menu left of it', { x: 100, y: 176 }, false],
    ['the title above it', { x: 300, y: 40 }, false],
    ['the button below it', { x: 300, y: 290 }, false],
    ['right of the window', { x: 1200, y: 176 }, false],
  ])('a drop on %s: %s', (_where, point, inside) => {
    expect(dropLandsIn(point, zone)).toBe(inside);
  });

  it('takes nothing without a point or without a zone', () => {
    expect(dropLandsIn(null, zone)).toBe(false);
    expect(dropLandsIn({ x: 580, y: 176 }, null)).toBe(false);
    expect(dropLandsIn({ x: 580, y: 176 }, undefined)).toBe(false);
  });
});
