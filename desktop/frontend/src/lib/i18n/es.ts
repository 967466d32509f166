// The Spanish catalogue: the same paths as the English one. A message missing here, or holding
// only blanks, shows in English.
import type { MessageTree } from './catalogue';

export const es: MessageTree = {
  api: {
    errors: {
      kartProfile: 'No se ha podido cargar el perfil del kart.',
      radar: 'El radar de lluvia no está disponible en este momento.',
      sessionPeaks: 'No se han podido cargar los picos de esta sesión.',
      replayNotOnComputer: 'Los archivos de vídeo de esta sesión no están en este ordenador.',
      replaySyncPointsOutOfOrder: 'Los puntos de sincronización de este vídeo están desordenados. Vuelve a alinear el vídeo.',
      replayFailed: 'No se ha podido cargar el vídeo de esta sesión.',
    },
  },
  dateField: {
    placeholder: {
      dmy_slash: 'dd/mm/aaaa',
      dmy_dot: 'dd.mm.aaaa',
      ymd: 'aaaa-mm-dd',
      mdy: 'mm/dd/aaaa',
    },
    invalid: 'Escribe la fecha como {pattern}.',
    choose: 'Elegir una fecha',
    chooseWithLabel: 'Elegir una fecha: {label}',
    previousYear: 'Año anterior',
    previousMonth: 'Mes anterior',
    nextMonth: 'Mes siguiente',
    nextYear: 'Año siguiente',
    calendar: 'Calendario',
  },
  desktop: {
    notHere: {
      title: 'Esta vista todavía no está disponible en este ordenador.',
      body: 'Ábrela en la aplicación web.',
      back: 'Volver a la biblioteca',
    },
    screenFailure: {
      title: 'Algo ha fallado en esta pantalla.',
      back: 'Volver a la biblioteca',
    },
    windowRow: {
      back: 'Atrás',
      forward: 'Adelante',
      collapseRail: 'Contraer la barra lateral',
      expandRail: 'Desplegar la barra lateral',
      resizeRail: 'Cambiar el ancho de la barra lateral',
      resizeColumn: 'Cambiar el ancho de la columna',
      settings: 'Ajustes',
      trash: 'Papelera',
      loading: 'Cargando',
      minimize: 'Minimizar',
      maximize: 'Maximizar',
      close: 'Cerrar',
      theme: 'Tema',
      themeButton: 'Tema: {theme}',
      aiMenu: 'IA',
      closePanel: 'Cerrar {panel}',
      expandPanel: 'Ampliar {panel}',
      restorePanels: 'Repartir el espacio por igual',
      themes: {
        dark: 'Oscuro',
        midnight: 'Medianoche',
        paper: 'Papel',
        daylight: 'Luz de día',
        slate: 'Pizarra',
      },
      panels: {
        laps: 'Vueltas',
        sectors: 'Sectores',
        assistant: 'Asistente',
        summary: 'Resumen',
        corners: 'Curvas',
        health: 'Estado',
      },
      panelHints: {
        summary: 'El resumen con IA de la sesión o de la vuelta',
        corners: 'Consejos frente a la mejor vuelta de la sesión',
        health: 'Nivel del motor, alertas y anomalías',
      },
      panelEmpty: 'No hay nada que mostrar en esta pantalla.',
    },
    cloudLink: {
      online: 'En línea',
      offline: 'Sin conexión',
      signedOut: 'Sin sesión',
      offlineHint:
        'Este ordenador no llega a la nube de Velmora. Todo lo que hay en este ordenador sigue funcionando; la sincronización espera a que vuelva la conexión.',
    },
    serverCompat: {
      server: 'Servidor',
      update: 'Actualizar',
      serverTooOld:
        'El servidor usa la versión {server} y esta aplicación necesita la versión {min} o posterior, así que la sincronización queda en espera.',
      appTooOld:
        'Esta aplicación es la versión {app} y el servidor necesita la {min} o posterior. Instala la nueva versión para volver a sincronizar.',
    },
    computer: {
      thisMac: 'Este Mac',
      thisComputer: 'Este ordenador',
      thisDrive: 'Esta unidad',
      volumeMissing: '{volume} no está conectado',
      driveMissing: 'Unidad de vídeo no conectada',
      driveMissingHint:
        'No se puede acceder a la carpeta de vídeos {folder}. Las sesiones, las vueltas, los gráficos, el mapa y las descargas del MyChron siguen funcionando. Los vídeos necesitan la unidad.',
    },
    assistant: {
      title: 'Asistente',
      chat: 'Chat',
      newConversation: 'Nueva conversación',
      clearConversation: 'Borrar la conversación',
      close: 'Cerrar el asistente',
    },
  },
  language: {
    menu: {
      button: 'Idioma: {autonym}',
      failed: 'No se ha guardado el idioma. Inténtalo de nuevo.',
      title: 'Idioma',
    },
  },
  navigation: {
    entries: {
      dashboard: 'Panel',
      sessions: 'Sesiones',
      trackLog: 'Diario de pista',
      tracks: 'Circuitos',
      weather: 'Tiempo',
      compare: 'Comparar',
      karts: 'Karts',
      drivers: 'Pilotos',
      library: 'Biblioteca',
      devices: 'Dispositivos',
      cloud: 'Nube',
      health: 'Estado',
    },
  },
  sessions: {
    label: {
      placeholder: 'Añadir una etiqueta',
      field: 'Etiqueta',
      next: 'Siguiente: {label}',
      clear: 'Quitar la etiqueta',
      control: 'Una etiqueta no puede contener saltos de línea ni tabuladores.',
      tooLong: 'Una etiqueta tiene como máximo 40 caracteres.',
      notSaved: 'No se ha guardado la etiqueta.',
      bulkKeep: 'Etiqueta: mantener',
      bulkNone: 'Etiqueta: sin etiqueta',
      bulkValue: 'Etiqueta: {label}',
    },
    editMode: {
      sessionType: 'Tipo de sesión',
      unknownType: 'Desconocido',
      guessedHint: 'Detectado automáticamente; elige otro para corregirlo',
      typeNotSaved: 'No se ha guardado el tipo de sesión.',
      racingClass: 'Categoría',
      setClass: 'Elegir categoría',
      classNotSet: 'Sin definir',
      classNotSaved: 'No se ha guardado la categoría.',
    },
    detail: {
      unnamedTrack: 'Circuito sin nombre',
      thisRecording: 'Esta grabación',
      notRealTime:
        '{who} no se puede mostrar en tiempo real junto a otro kart: Velmora no conoce su hora de inicio al segundo. La comparación de vueltas sigue funcionando.',
      moreActions: 'Más acciones',
      sessionActions: 'Acciones de la sesión',
    },
  },
  settings: {
    title: {
      text: 'Ajustes',
    },
  },
};
