// Which syntax support and status-bar name a file gets, by its name.

import { cpp } from '@codemirror/lang-cpp';
import { css } from '@codemirror/lang-css';
import { go } from '@codemirror/lang-go';
import { html } from '@codemirror/lang-html';
import { java } from '@codemirror/lang-java';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
import { markdown } from '@codemirror/lang-markdown';
import { php } from '@codemirror/lang-php';
import { python } from '@codemirror/lang-python';
import { rust } from '@codemirror/lang-rust';
import { sql } from '@codemirror/lang-sql';
import { xml } from '@codemirror/lang-xml';
import { StreamLanguage } from '@codemirror/language';
import { dockerFile } from '@codemirror/legacy-modes/mode/dockerfile';
import { lua } from '@codemirror/legacy-modes/mode/lua';
import { nginx } from '@codemirror/legacy-modes/mode/nginx';
import { properties } from '@codemirror/legacy-modes/mode/properties';
import { shell } from '@codemirror/legacy-modes/mode/shell';
import { toml } from '@codemirror/legacy-modes/mode/toml';
import { yaml } from '@codemirror/legacy-modes/mode/yaml';
import type { Extension } from '@codemirror/state';

export type LanguageId =
  | 'javascript' | 'jsx' | 'typescript' | 'tsx' | 'html' | 'css' | 'json' | 'xml' | 'yaml' | 'toml' | 'python'
  | 'rust' | 'cpp' | 'java' | 'go' | 'php' | 'sql' | 'lua' | 'shell' | 'dockerfile' | 'nginx' | 'properties'
  | 'markdown' | 'none';

function nameParts(fileName: string): { name: string; ext: string } {
  const name = fileName.toLowerCase();
  const dot = name.lastIndexOf('.');
  return { name, ext: dot >= 0 ? name.slice(dot + 1) : name };
}

const BY_EXT: Array<[LanguageId, string[]]> = [
  ['javascript', ['js', 'mjs', 'cjs']],
  ['jsx', ['jsx']],
  ['typescript', ['ts', 'mts', 'cts']],
  ['tsx', ['tsx']],
  ['html', ['html', 'htm', 'vue', 'svelte']],
  ['css', ['css', 'scss', 'less']],
  ['json', ['json', 'jsonc', 'json5']],
  ['xml', ['xml', 'xsl', 'xslt', 'svg', 'plist']],
  ['yaml', ['yml', 'yaml']],
  ['toml', ['toml']],
  ['python', ['py', 'pyw', 'pyi']],
  ['rust', ['rs']],
  ['cpp', ['c', 'h', 'cpp', 'cc', 'cxx', 'hpp', 'hxx']],
  ['java', ['java']],
  ['go', ['go']],
  ['php', ['php']],
  ['sql', ['sql']],
  ['lua', ['lua']],
];

/** The first matching rule wins: extensions in table order, then the rules by whole name. */
export function languageOf(fileName: string): LanguageId {
  const { name, ext } = nameParts(fileName);
  for (const [id, exts] of BY_EXT) if (exts.includes(ext)) return id;
  if (['sh', 'bash', 'zsh', 'fish'].includes(ext) || ['.bashrc', '.zshrc', '.profile'].includes(name)) return 'shell';
  if (ext === 'dockerfile' || name === 'dockerfile') return 'dockerfile';
  if (name.includes('nginx') || ext === 'conf') return 'nginx';
  if (ext === 'properties' || ext === 'env' || name.startsWith('.env')) return 'properties';
  if (['md', 'markdown', 'mdx'].includes(ext)) return 'markdown';
  return 'none';
}

export function languageExtension(id: LanguageId): Extension | null {
  switch (id) {
    case 'javascript': return javascript();
    case 'jsx': return javascript({ jsx: true });
    case 'typescript': return javascript({ typescript: true });
    case 'tsx': return javascript({ typescript: true, jsx: true });
    case 'html': return html();
    case 'css': return css();
    case 'json': return json();
    case 'xml': return xml();
    case 'yaml': return StreamLanguage.define(yaml);
    case 'toml': return StreamLanguage.define(toml);
    case 'python': return python();
    case 'rust': return rust();
    case 'cpp': return cpp();
    case 'java': return java();
    case 'go': return go();
    case 'php': return php();
    case 'sql': return sql();
    case 'lua': return StreamLanguage.define(lua);
    case 'shell': return StreamLanguage.define(shell);
    case 'dockerfile': return StreamLanguage.define(dockerFile);
    case 'nginx': return StreamLanguage.define(nginx);
    case 'properties': return StreamLanguage.define(properties);
    case 'markdown': return markdown();
    default: return null;
  }
}

const NAME_BY_EXT: Record<string, string> = {
  js: 'JavaScript', mjs: 'JavaScript', cjs: 'JavaScript', jsx: 'JSX', ts: 'TypeScript', mts: 'TypeScript',
  cts: 'TypeScript', tsx: 'TSX', py: 'Python', pyw: 'Python', pyi: 'Python', html: 'HTML', htm: 'HTML', vue: 'Vue',
  svelte: 'Svelte', css: 'CSS', scss: 'SCSS', less: 'Less', json: 'JSON', jsonc: 'JSON', json5: 'JSON5', xml: 'XML',
  xsl: 'XSLT', xslt: 'XSLT', svg: 'SVG', plist: 'PList', yml: 'YAML', yaml: 'YAML', toml: 'TOML', rs: 'Rust', c: 'C',
  h: 'C Header', cpp: 'C++', cc: 'C++', cxx: 'C++', hpp: 'C++ Header', hxx: 'C++ Header', java: 'Java', go: 'Go',
  php: 'PHP', sql: 'SQL', lua: 'Lua', sh: 'Shell', bash: 'Bash', zsh: 'Zsh', fish: 'Fish', dockerfile: 'Dockerfile',
  conf: 'Config', properties: 'Properties', env: 'Environment', md: 'Markdown', markdown: 'Markdown', mdx: 'MDX',
};

export function languageName(fileName: string): string {
  const { name, ext } = nameParts(fileName);
  if (name === 'dockerfile') return 'Dockerfile';
  if (name.includes('nginx')) return 'Nginx';
  if (['.bashrc', '.zshrc', '.profile'].includes(name)) return 'Shell';
  if (name.startsWith('.env')) return 'Environment';
  return NAME_BY_EXT[ext] ?? 'Plain Text';
}
