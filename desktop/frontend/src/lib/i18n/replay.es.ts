// Spanish texts of the replay's video panel (under `desktop.replayPanel`).
import type { MessageTree } from './catalogue';

export const replayDesktopEs: MessageTree = {
  replayPanel: {
    region: 'Vídeo de la carrera',
    title: 'Vídeo de la carrera',
    synced: 'SINCR. {error} s',
    rateCapped: 'el vídeo no puede seguir a {speed}x',
    outOfRange: 'vídeo fuera de esta ventana',
    suspended: 'sincronización en pausa: configurando',
    unsynced: 'añade momentos para sincronizar',
    resize: 'Cambiar el tamaño del panel de vídeo',
    unmuteLabel: 'Activar el sonido del vídeo',
    muteLabel: 'Silenciar el vídeo',
    unmute: 'Activar sonido',
    mute: 'Silenciar',
    diagnostics: 'Mostrar u ocultar el diagnóstico de sincronización',
    splitLabel: 'Modo dividido',
    split: 'Dividir',
    floatLabel: 'Modo flotante',
    float: 'Flotante',
    settings: 'Ajustes del vídeo',
  },
};
