// The interface's text scale as the page applies it: the root element's font size.

// Pixels a rem: 16 times the text scale; 16 when the page cannot say.
export function remPixels(): number {
  try {
    const px = parseFloat(getComputedStyle(document.documentElement).fontSize);
    return Number.isFinite(px) && px > 0 ? px : 16;
  } catch {
    return 16;
  }
}
