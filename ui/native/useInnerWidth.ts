import { useLayoutEffect, useRef, useState } from 'react';

/**
 * The inner width (CSS pixels, padding included, no scroll bar) of the
 * element the returned ref is put on, followed as the window is resized;
 * 0 until it has been measured. Measured before the first paint, so a layout
 * chosen from it shows at once.
 */
export function useInnerWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return [ref, width] as const;
}
