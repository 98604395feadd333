// Which drops the upload page takes: only those let go over its drop zone.
// Plain functions, no React.
import type { DropPoint } from '../../framework/web/drop';

export interface ZoneBox {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * Whether the drop's point lies in the zone's box as getBoundingClientRect()
 * gives it: the left and top edges belong to the zone, the right and bottom
 * ones to what follows it, as in the page's own hit testing. A drop without a
 * point lies nowhere.
 */
export function dropLandsIn(point: DropPoint | null, zone: ZoneBox | null | undefined): boolean {
  if (!point || !zone) return false;
  return point.x >= zone.left && point.x < zone.right && point.y >= zone.top && point.y < zone.bottom;
}
