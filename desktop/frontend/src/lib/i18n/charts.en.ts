// English texts of the charts' controls hints, axis titles and the comparison charts' x-axis
// explanation (under `compare.chartHelp`).
import type { MessageTree } from './catalogue';

export const chartHelpEn: MessageTree = {
  pan: 'Drag: Pan',
  segment: 'Shift+Drag: Segment',
  zoom: '{key}+Scroll: Zoom',
  reset: 'Double-click: Reset',
  controls: 'Controls',
  foldHint: 'Fold the controls hint',
  axisDistance: 'Distance (m)',
  axisTime: 'Elapsed Time (s)',
  deltaTitle: 'Delta (s)',
  rateTitle: 'Gain rate (s/100m)',
  xAxisGroup: 'x-axis',
  deltaGroup: 'delta',
  about: 'About x-axis alignment',
  aboutTitle: 'X-Axis Alignment',
  same: 'Both modes show the same time delta — only the x-axis changes.',
  distanceLine: '{distance} Charts plot against track position in meters.',
  timeLine: '{time} Charts plot against elapsed lap time.',
  whenToUse: 'When to use each',
  distanceUse: '{distance} is best for identifying {where} on the circuit you gain or lose time — e.g. “I’m losing 0.2s in Turn 3.”',
  timeUse: '{time} is best for seeing {when} in the lap the gap changes — e.g. “I fall behind in the first 20s but recover by mid-lap.”',
  deltaAlways: 'The delta is always computed by comparing laps at the same track position (distance), so the values are identical in both modes.',
  mapDots:
    'On the map in Distance mode, both dots sit at the same distance traveled, so they cover the track together. A small gap between them is the drivers’ different racing lines (plus minor GPS-distance drift), not a time gap.',
  distance: 'Distance',
  time: 'Time',
  where: 'where',
  when: 'when',
};
