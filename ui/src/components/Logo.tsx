// The product's mark, drawn at the requested width (height 46/48 of it).

export function Logo({ width = 22 }: { width?: number }) {
  return (
    <svg
      width={width}
      height={(width * 46) / 48}
      viewBox="0 0 48 46"
      role="img"
      aria-label="Dravelin"
      fill="none"
    >
      <path d="M24 2 L44 13 V33 L24 44 L4 33 V13 Z" fill="#863bff" />
      <path d="M24 2 L44 13 L24 24 L4 13 Z" fill="#ede6ff" fill-opacity=".25" />
      <path
        d="M10 25 C13 18 16 18 19 25 C22 32 25 32 28 25 C31 18 34 18 38 25"
        stroke="#ede6ff"
        stroke-width="3"
        stroke-linecap="round"
      />
    </svg>
  );
}
