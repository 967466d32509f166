// Los textos de las pantallas de vídeo: la tabla de importación, el área de vídeo de la sesión y sus acciones.
import type { MessageTree } from './catalogue';

export const videosEs: MessageTree = {
  videoImport: {
    title: 'Importar vídeo',
    intro: 'Los archivos de la cámara se copian en la biblioteca de este ordenador. La tarjeta no se modifica.',
    reading: 'Leyendo los archivos',
    drop: 'Suelta archivos o una carpeta en cualquier parte de esta ventana, o:',
    chooseFiles: 'Elegir archivos',
    chooseFolder: 'Elegir una carpeta',
    noFiles: 'No se encontró ningún archivo de vídeo.',
    manyCameras: 'En esta tarjeta hay más de una cámara nueva. No se guardan sus pilotos.',
    colCamera: 'Cámara',
    colRecorded: 'Grabado',
    colRecordedZone: 'Grabado ({zone})',
    colLength: 'Duración',
    colSize: 'Tamaño',
    colDriver: 'Piloto',
    colSessions: 'Sesiones que cubre este vídeo',
    colState: 'Estado',
    colActions: 'Acciones',
    allOfIt: 'entera',
    firstPart: 'los primeros {minutes} de {total} min',
    lastPart: 'los últimos {minutes} de {total} min',
    middlePart: '{minutes} de {total} min',
    driverUnknown: 'piloto desconocido',
    driverNotKnownYet: 'aún no se sabe',
    logger: 'registrador de datos {id}',
    anotherDriver: 'otro piloto',
    noSession: 'Ninguna sesión de la biblioteca cae dentro de este vídeo.',
    notSynced: 'sin sincronizar',
    syncPoints: '{count, plural, one {{countText} punto de sincronización} other {{countText} puntos de sincronización}}',
    notSaved: ', sin guardar',
    notAttached: 'No está vinculado a ninguna sesión',
    openLibrary: 'Abrir la biblioteca',
    links: 'Vínculos que se guardarán: {count, plural, one {{countText} vínculo} other {{countText} vínculos}}. Sincroniza cada sesión después.',
    freeSpace: 'Quedan {free} libres en la unidad de la carpeta de la biblioteca. La aplicación reserva {floor} libres.',
    noRoomNamed:
      'La unidad «{drive}» tiene {free} libres y la copia necesita {needed}. Velmora también necesita {floor} libres en esta unidad. Para liberar espacio, puedes borrar los archivos de vídeos más antiguos. Velmora conservará sus vínculos y puntos de sincronización, así que si los vuelves a importar más adelante (tiene que ser exactamente el mismo archivo), todo se recuperará. Asegúrate de tener una copia de esos archivos antes de borrarlos.',
    noRoom:
      'La unidad de vídeo tiene {free} libres y la copia necesita {needed}. Velmora también necesita {floor} libres en esta unidad. Para liberar espacio, puedes borrar los archivos de vídeos más antiguos. Velmora conservará sus vínculos y puntos de sincronización, así que si los vuelves a importar más adelante (tiene que ser exactamente el mismo archivo), todo se recuperará. Asegúrate de tener una copia de esos archivos antes de borrarlos.',
  },
  videoArea: {
    title: 'Vídeo',
    empty: 'Esta sesión aún no tiene vídeo.',
    readFailed: 'No se ha podido leer el vídeo: {error}',
    synced: 'sincronizado',
    notSynced: 'sin sincronizar',
    filesDeleted: 'archivos borrados',
    driveMissing: 'unidad no conectada',
    onDrive: 'en la unidad {drive}',
    onVideoDrive: 'en la unidad de vídeo',
    unknown: 'desconocida',
    onlineUnavailable: 'Los vídeos en línea no se pueden reproducir en esta ventana. Las vueltas, las gráficas y el mapa siguen funcionando.',
  },
};

// Los textos de los tramos del espacio de dos vueltas (bajo `compare.videoSection`).
export const videoSectionEs: MessageTree = {
  playSection: 'Reproducir tramo',
  looping: 'Tramo en bucle',
  alignment: 'Alineado a la entrada del tramo',
  alignmentTitle: 'Cada fila empieza en su propia entrada al tramo. La más rápida espera en la salida y después el tramo vuelve a empezar.',
  seam: 'Ese intervalo cruza una costura o una zona sin correspondencia entre las vueltas.',
  endOfSection: 'Fin del tramo',
  resync: 'Vuelve a sincronizar para elegir o reproducir un tramo.',
};
