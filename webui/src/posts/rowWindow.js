// Which blocks of rows a long list draws: those near the viewport. A block far from it is an
// empty box as high as the block was when last drawn (or as its rows are expected to be), so the
// page keeps its length and the scroll bar its meaning. Before the observer has reported on a
// block, the blocks among the list's first `firstRows` rows (as many as the window's height
// holds) are drawn, so the first frame shows the top of the list. A block that holds the focused
// element stays drawn, so keyboard focus is not lost when it scrolls away. Without
// IntersectionObserver every block is drawn.
import { reactive } from 'vue';

export const BLOCK_ROWS = 12;

export function createRowWindow({ rowHeight = 80, gap = 6, margin = '100% 0px', firstRows = Math.ceil((globalThis.innerHeight || 800) / rowHeight) } = {}) {
  // block key -> whether it is near the viewport, as last reported
  const near = reactive(new Map());
  // block key -> { rows, height } when last drawn
  const measured = new Map();
  let row = rowHeight;

  function report(entries) {
    for (const entry of entries) {
      const el = entry.target;
      // A view kept alive while another shows is out of the document: it keeps what it had.
      if (!el.isConnected) continue;
      const key = el.dataset.block;
      const rows = Number(el.dataset.rows);
      const height = entry.boundingClientRect.height;
      if (el.dataset.drawn === 'true' && height > 0) {
        measured.set(key, { rows, height });
        row = (height + gap) / rows - gap;
      }
      if (entry.isIntersecting) near.set(key, true);
      else if (!el.contains(document.activeElement)) near.set(key, false);
    }
  }

  const Observer = globalThis.IntersectionObserver;
  const observer = typeof Observer === 'function' ? new Observer(report, { rootMargin: margin }) : null;

  return {
    drawn: (block) => observer === null || (near.has(block.key) ? near.get(block.key) : block.before < firstRows),
    // The height of a block's empty box, in pixels.
    height(block) {
      const m = measured.get(block.key);
      const rows = block.groups.length;
      return m !== undefined && m.rows === rows ? m.height : rows * (row + gap) - gap;
    },
    // The directive each block element carries.
    directive: {
      mounted: (el) => observer?.observe(el),
      beforeUnmount: (el) => observer?.unobserve(el),
    },
    stop: () => observer?.disconnect(),
  };
}
