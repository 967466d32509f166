// The ISO 3166-1 alpha-2 countries with their English names, and the search of the
// nationality picker.
const CODES =
  'AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ ' +
  'CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK FM FO FR ' +
  'GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP ' +
  'KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT ' +
  'MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW ' +
  'SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG ' +
  'UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW';

export const COUNTRY_CODES: readonly string[] = CODES.split(' ');

let names: Intl.DisplayNames | null = null;

// The English name of a code; an unknown code is shown as the code.
export function countryName(code: string): string {
  const upper = code.toUpperCase();
  if (!COUNTRY_CODES.includes(upper)) return code;
  try {
    names ??= new Intl.DisplayNames(['en'], { type: 'region', fallback: 'code' });
    return names.of(upper) ?? code;
  } catch {
    return code;
  }
}

export const MAX_COUNTRY_MATCHES = 8;

// At most eight countries not yet chosen whose name or code holds the query.
export function searchCountries(query: string, chosen: readonly string[]): string[] {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const out: string[] = [];
  for (const code of COUNTRY_CODES) {
    if (chosen.includes(code)) continue;
    if (countryName(code).toLowerCase().includes(q) || code.toLowerCase() === q) out.push(code);
    if (out.length === MAX_COUNTRY_MATCHES) break;
  }
  return out;
}

export function nationalityText(codes: readonly string[] | null | undefined): string {
  return codes && codes.length > 0 ? codes.map(countryName).join(' · ') : '-';
}
