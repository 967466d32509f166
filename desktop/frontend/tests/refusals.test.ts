// The back end's refusals of the Library, Settings and video-folder screens in the page's
// language: each sentence as the back end writes it, with the folders and texts it fills in,
// reads back in English as it came and in Spanish with the same folders and texts.
import { afterEach, describe, expect, it } from 'vitest';
import { lookup, setCurrentLanguage, TABLES } from '../src/lib/i18n/catalogue';
import { refusalText } from '../src/lib/i18n/refusal-text';
import { librarySentence } from '../src/lib/drivers/model';

afterEach(() => setCurrentLanguage('en'));

// The sentence as the back end sends it, and the Spanish the page shows for it.
const CASES: { name: string; sent: string; es: string }[] = [
  {
    name: 'control characters',
    sent: 'A path cannot hold control characters such as NUL bytes, tabs or line breaks.',
    es: 'Una ruta no puede contener caracteres de control, como bytes NUL, tabuladores o saltos de línea.',
  },
  { name: 'a file', sent: '/home/ana/afile.txt is a file, not a folder. Choose another folder.', es: '/home/ana/afile.txt es un archivo, no una carpeta. Elige otra carpeta.' },
  {
    name: 'a link loop',
    sent: '/media/Race/loop is a symbolic link that leads back to itself. Choose another folder.',
    es: '/media/Race/loop es un enlace simbólico que lleva de vuelta a sí mismo. Elige otra carpeta.',
  },
  {
    name: 'videos moving',
    sent: 'The videos are moving to another folder. Try again when the move has finished.',
    es: 'Los vídeos se están moviendo a otra carpeta. Vuelve a intentarlo cuando termine el traslado.',
  },
  {
    name: 'files changing',
    sent: "A video import or another change to the library's files is running. Try again when it has finished.",
    es: 'Hay en curso una importación de vídeo u otro cambio en los archivos de la biblioteca. Vuelve a intentarlo cuando termine.',
  },
  { name: 'the development build', sent: 'Velmora Dev does not change the files of the installed Velmora.', es: 'Velmora Dev no cambia los archivos de Velmora instalado.' },
  { name: 'a path too long', sent: 'A path cannot be longer than 4095 bytes.', es: 'Una ruta no puede tener más de 4095 bytes.' },
  {
    name: 'too many paths',
    sent: 'At most 10,000 files or folders can be given at once. Pick fewer and try again.',
    es: 'Se pueden dar como mucho 10.000 archivos o carpetas a la vez. Elige menos y vuelve a intentarlo.',
  },
  { name: 'library not available', sent: 'The library is not available.', es: 'La biblioteca no está disponible.' },
  { name: 'library: full path', sent: 'choose a folder by its full path', es: 'Elige una carpeta por su ruta completa.' },
  {
    name: 'library: inside the video folder',
    sent: 'The library folder cannot be inside the video folder.',
    es: 'La carpeta de la biblioteca no puede estar dentro de la carpeta de vídeos.',
  },
  {
    name: 'library: inside itself',
    sent: 'The library folder cannot be inside the current library folder.',
    es: 'La carpeta de la biblioteca no puede estar dentro de la carpeta actual de la biblioteca.',
  },
  // The system's own reason stays as the system words it; a folder holding ": " stays whole.
  { name: 'library: cannot create', sent: 'cannot create /mnt/a: b/sessions: Permission denied', es: 'No se puede crear /mnt/a: b/sessions: Permission denied' },
  {
    name: 'library: space',
    sent: 'the new folder has 812 MiB free and the session files need 40 MiB; keep at least 1 GiB free',
    es: 'La carpeta nueva tiene 812 MiB libres y los archivos de sesión necesitan 40 MiB; deja al menos 1 GiB libre.',
  },
  {
    name: 'library: a name taken, inside the move failure',
    sent: 'the files could not be moved: schema: a file named 0a1b2c3d4e5f_a.xrk already exists in the new folder',
    es: 'No se han podido mover los archivos: ya hay un archivo llamado 0a1b2c3d4e5f_a.xrk en la carpeta nueva',
  },
  { name: 'library: move failure of the system', sent: 'the files could not be moved: No space left on device', es: 'No se han podido mover los archivos: No space left on device' },
  {
    name: 'library: not reachable',
    sent: 'The library folder /media/Race/Velmora is not reachable. Connect the drive or choose another folder.',
    es: 'No se puede acceder a la carpeta de la biblioteca /media/Race/Velmora. Conecta el disco o elige otra carpeta.',
  },
  { name: 'video: full path', sent: 'Choose a folder by its full path.', es: 'Elige una carpeta por su ruta completa.' },
  { name: 'video: cannot create', sent: 'The folder /media/Big/videos cannot be created: Read-only file system.', es: 'No se puede crear la carpeta /media/Big/videos: Read-only file system.' },
  {
    name: 'video: holds the library',
    sent: 'The video folder cannot hold the library folder. Choose another folder.',
    es: 'La carpeta de vídeos no puede contener la carpeta de la biblioteca. Elige otra carpeta.',
  },
  {
    name: 'video: space',
    sent: 'The move needs 9.2 GB free on the drive of /media/Big/videos, and 3.1 GB is free.',
    es: 'El traslado necesita 9.2 GB libres en el disco de /media/Big/videos, y hay 3.1 GB libres.',
  },
  {
    name: 'video: nested',
    sent: 'The new video folder cannot be inside the current video folder or hold it. Choose another folder.',
    es: 'La carpeta de vídeos nueva no puede estar dentro de la carpeta de vídeos actual ni contenerla. Elige otra carpeta.',
  },
  {
    name: 'video: a name taken',
    sent: '/media/Big/videos already holds a file named GX010042.MP4. Choose an empty folder.',
    es: '/media/Big/videos ya contiene un archivo llamado GX010042.MP4. Elige una carpeta vacía.',
  },
  {
    name: 'video: a link',
    sent: 'The video folder holds a link (/home/ana/Velmora/recordings/r1). Replace it with the files, then move.',
    es: 'La carpeta de vídeos contiene un enlace (/home/ana/Velmora/recordings/r1). Sustitúyelo por los archivos y luego haz el traslado.',
  },
  { name: 'video: stopped', sent: 'The move was stopped. The videos stay in /home/ana/Velmora/recordings.', es: 'Se ha detenido el traslado. Los vídeos se quedan en /home/ana/Velmora/recordings.' },
  {
    name: 'video: mismatch',
    sent: 'The copy of GX010042.MP4 did not match the original, so nothing moved. The videos stay in /v.',
    es: 'La copia de GX010042.MP4 no coincidía con el original, así que no se ha movido nada. Los vídeos se quedan en /v.',
  },
  {
    name: 'video: added',
    sent: 'A video was added during the move, so nothing moved. The videos stay in /v.',
    es: 'Se ha añadido un vídeo durante el traslado, así que no se ha movido nada. Los vídeos se quedan en /v.',
  },
  {
    name: 'video: the system',
    sent: 'The videos could not be moved: Input/output error. The videos stay in /v.',
    es: 'No se han podido mover los vídeos: Input/output error. Los vídeos se quedan en /v.',
  },
  {
    name: 'video: an earlier move',
    sent: 'The earlier move from /media/Old/videos is not finished. Connect Old and start Velmora again, or move later.',
    es: 'El traslado anterior desde /media/Old/videos no ha terminado. Conecta Old y vuelve a abrir Velmora, o haz el traslado más tarde.',
  },
  {
    name: 'video: not reachable',
    sent: 'The video folder /media/Big/videos is not reachable. Connect the drive or choose another video folder.',
    es: 'No se puede acceder a la carpeta de vídeos /media/Big/videos. Conecta el disco o elige otra carpeta de vídeos.',
  },
  { name: 'tyre make: unreadable', sent: 'The make could not be read.', es: 'No se ha podido leer la marca.' },
  { name: 'tyre make: empty', sent: 'The name of a make must not be empty.', es: 'El nombre de una marca no puede estar vacío.' },
  { name: 'tyre make: too long', sent: 'The name of a make is longer than 100 characters.', es: 'El nombre de una marca tiene más de 100 caracteres.' },
  {
    name: 'tyre make: invisible',
    sent: 'The name of a make must not hold a line break or another invisible character.',
    es: 'El nombre de una marca no puede contener un salto de línea ni otro carácter invisible.',
  },
  {
    name: 'tyre make: unstorable',
    sent: 'The name of a make must not hold a character that cannot be stored in a form that every device shows.',
    es: 'El nombre de una marca no puede contener un carácter que no se pueda guardar de forma que todos los dispositivos lo muestren.',
  },
  { name: 'tyre make: sign in', sent: 'Sign in to the cloud on this computer to use this.', es: 'Inicia sesión en la nube en este ordenador para usar esto.' },
];

describe('the back end refusals in the page language', () => {
  it.each(CASES)('$name', ({ sent, es }) => {
    setCurrentLanguage('en');
    expect(refusalText(sent)).toBe(sent);
    setCurrentLanguage('es');
    expect(refusalText(sent)).toBe(es);
  });

  it('leaves any other text as it came, in both languages', () => {
    for (const lang of ['en', 'es'] as const) {
      setCurrentLanguage(lang);
      for (const text of ['Not a directory', 'the import task did not finish: it was cancelled', '', 'is a file, not a folder. Choose another folder.']) {
        expect(refusalText(text)).toBe(text);
      }
    }
  });

  it('words every English message of the group in Spanish with the same slots', () => {
    const slots = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    const walk = (tree: unknown, path: string): string[] =>
      typeof tree === 'string' ? [path] : Object.entries(tree as object).flatMap(([k, v]) => walk(v, path ? `${path}.${k}` : k));
    const keys = walk((TABLES.en.desktop as { refusals: unknown }).refusals, '');
    expect(keys.length).toBeGreaterThan(30);
    for (const key of keys) {
      const english = lookup(TABLES.en, `desktop.refusals.${key}`)!;
      const spanish = lookup(TABLES.es, `desktop.refusals.${key}`);
      expect(spanish, key).toBeDefined();
      expect(spanish, key).not.toBe(english);
      expect(slots(spanish!), key).toEqual(slots(english));
    }
  });
});

describe('the people pages sentences', () => {
  it('words a driver or kart profile that is not there in the page language', () => {
    const table = (lang: 'en' | 'es') => (key: string) => lookup(TABLES[lang], `people.library.${key}`) ?? `<${key}>`;
    expect(librarySentence('Driver not found', table('en'))).toBe('Driver not found');
    expect(librarySentence('Driver not found', table('es'))).toBe('No se ha encontrado el piloto');
    expect(librarySentence('Kart profile not found', table('es'))).toBe('No se ha encontrado el perfil de kart');
  });
});
