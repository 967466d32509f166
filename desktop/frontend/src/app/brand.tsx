// The product's mark and word mark, drawn in the page's own colours.

export function Mark({ size = 24 }: { size?: number }) {
  return (
    <svg className="brand-mark" width={size} height={size} viewBox="0 0 24 24" role="img" aria-label="Velmora">
      <rect x="0.5" y="0.5" width="23" height="23" rx="5" fill="var(--primary)" />
      <path d="M6 7.2 L12 17.2 L18 7.2" fill="none" stroke="#fff" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" />
      <path d="M14.6 7.2 H18.8" stroke="#fff" strokeWidth="2.4" strokeLinecap="round" opacity="0.55" />
    </svg>
  );
}

export function Wordmark() {
  return (
    <span className="brand-wordmark" aria-label="Velmora" role="img">
      <Mark size={20} />
      <span className="brand-wordmark-text" aria-hidden>
        VELMORA
      </span>
    </span>
  );
}
