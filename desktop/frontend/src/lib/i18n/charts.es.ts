// Textos en español de las ayudas de los controles de las gráficas, los títulos de los ejes y
// la explicación del eje X de las gráficas de comparación (en `compare.chartHelp`).
import type { MessageTree } from './catalogue';

export const chartHelpEs: MessageTree = {
  pan: 'Arrastrar: desplazar',
  segment: 'Mayús+arrastrar: tramo',
  zoom: '{key}+rueda: zoom',
  reset: 'Doble clic: restablecer',
  controls: 'Controles',
  foldHint: 'Plegar la ayuda de los controles',
  axisDistance: 'Distancia (m)',
  axisTime: 'Tiempo transcurrido (s)',
  deltaTitle: 'Diferencia (s)',
  rateTitle: 'Ritmo de ganancia (s/100 m)',
  xAxisGroup: 'eje X',
  deltaGroup: 'diferencia',
  about: 'Sobre la alineación del eje X',
  aboutTitle: 'Alineación del eje X',
  same: 'Los dos modos muestran la misma diferencia de tiempo; solo cambia el eje X.',
  distanceLine: '{distance} Las gráficas se dibujan según la posición en el circuito, en metros.',
  timeLine: '{time} Las gráficas se dibujan según el tiempo transcurrido de la vuelta.',
  whenToUse: 'Cuándo usar cada uno',
  distanceUse: '{distance} es lo mejor para ver {where} del circuito ganas o pierdes tiempo; por ejemplo, «pierdo 0,2 s en la curva 3».',
  timeUse: '{time} es lo mejor para ver {when} de la vuelta cambia la diferencia; por ejemplo, «me quedo atrás en los primeros 20 s pero recupero a mitad de vuelta».',
  deltaAlways: 'La diferencia siempre se calcula comparando las vueltas en la misma posición del circuito (distancia), así que los valores son idénticos en los dos modos.',
  mapDots:
    'En el mapa, en el modo Distancia, los dos puntos están a la misma distancia recorrida, así que recorren el circuito juntos. Una pequeña separación entre ellos son las distintas trazadas de los pilotos (más una pequeña deriva de la distancia GPS), no una diferencia de tiempo.',
  distance: 'Distancia',
  time: 'Tiempo',
  where: 'en qué punto',
  when: 'en qué momento',
};
