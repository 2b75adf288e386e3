// The features' tables of English twins of Chinese texts (see twins.ts); a feature adds its own.
import { AI_TWINS } from '../features/ai/twins';
import { CLI_TWINS } from '../features/cli/twins';
import { FILE_MANAGER_TWINS } from '../features/filemanager/twins';
import { HOST_FORM_TWINS } from '../features/hostform/twins';
import { RDP_TWINS } from '../features/rdp/twins';
import { SETTINGS_TWINS } from '../features/settings/twins';
import { TERMINAL_TWINS } from '../features/terminal/twins';

export const TWIN_TABLES: ReadonlyArray<Record<string, string>> = [
  AI_TWINS,
  CLI_TWINS,
  FILE_MANAGER_TWINS,
  HOST_FORM_TWINS,
  RDP_TWINS,
  SETTINGS_TWINS,
  TERMINAL_TWINS,
];
