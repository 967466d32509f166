// What the frame hands every screen it shows: the route that opened it, null on a path that no
// route knows.
import type { RouteMatch } from './routes';

export interface ScreenProps {
  match: RouteMatch | null;
}
