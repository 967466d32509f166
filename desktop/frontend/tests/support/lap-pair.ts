import type { LapPair } from '../../src/lib/replay/pair-timeline';

// The top lap covers 0..400 m in 40 s at a steady pace; the bottom lap loses 5 s between
// 100 m and 200 m (10 s there against the top's 10 s, then 5 s more).
export const steadyPair: LapPair = {
  reference_span_s: 40,
  comparison_span_s: 45,
  points: [
    { distance_m: 0, reference_s: 0, comparison_s: 0, delta_s: 0 },
    { distance_m: 100, reference_s: 10, comparison_s: 10, delta_s: 0 },
    { distance_m: 200, reference_s: 20, comparison_s: 25, delta_s: 5 },
    { distance_m: 400, reference_s: 40, comparison_s: 45, delta_s: 5 },
  ],
};
