// The kinds of AI provider the settings offer, how each is reached, and the system prompts.
import i18n from '../../i18n';

export type ProviderKind =
  | 'openai'
  | 'anthropic'
  | 'gemini'
  | 'deepseek'
  | 'qwen'
  | 'volcengine'
  | 'volcengine-coding'
  | 'ollama'
  | 'custom';

export interface ProviderInfo {
  kind: ProviderKind;
  /** The display name's text key and its Chinese text. */
  nameKey: string;
  models: string[];
  /** What the provider's keys begin with, shown as the key field's placeholder. */
  keyPrefix?: string;
  /** The default base of its OpenAI-compatible endpoint; none for fixed endpoints and custom. */
  defaultBase?: string;
  showBaseUrl: boolean;
  needsKey: boolean;
  keyUrl?: string;
  docsUrl?: string;
}

export const OPENAI_DEFAULT_BASE = 'https://api.openai.com/v1';

export const PROVIDERS: ProviderInfo[] = [
  {
    kind: 'openai',
    nameKey: 'aiAssistant.provider.openai',
    models: ['gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo', 'o1', 'o1-mini', 'gpt-3.5-turbo'],
    keyPrefix: 'sk-',
    defaultBase: OPENAI_DEFAULT_BASE,
    showBaseUrl: false,
    needsKey: true,
    keyUrl: 'https://platform.openai.com/api-keys',
    docsUrl: 'https://platform.openai.com/docs/api-reference/chat',
  },
  {
    kind: 'anthropic',
    nameKey: 'aiAssistant.provider.anthropic',
    models: ['claude-sonnet-4-20250514', 'claude-3-5-sonnet-20241022', 'claude-3-5-haiku-20241022', 'claude-3-opus-20240229'],
    keyPrefix: 'sk-ant-',
    showBaseUrl: false,
    needsKey: true,
    keyUrl: 'https://console.anthropic.com/settings/keys',
    docsUrl: 'https://docs.anthropic.com/en/api/messages',
  },
  {
    kind: 'gemini',
    nameKey: 'aiAssistant.provider.gemini',
    models: ['gemini-2.5-flash', 'gemini-2.5-pro', 'gemini-2.0-flash', 'gemini-1.5-pro', 'gemini-1.5-flash'],
    keyPrefix: 'AIza',
    showBaseUrl: false,
    needsKey: true,
    keyUrl: 'https://aistudio.google.com/app/apikey',
    docsUrl: 'https://ai.google.dev/api/generate-content',
  },
  {
    kind: 'deepseek',
    nameKey: 'aiAssistant.provider.deepseek',
    models: ['deepseek-v4-flash', 'deepseek-v4-pro'],
    keyPrefix: 'sk-',
    defaultBase: 'https://api.deepseek.com',
    showBaseUrl: true,
    needsKey: true,
    keyUrl: 'https://platform.deepseek.com/api_keys',
    docsUrl: 'https://api-docs.deepseek.com/',
  },
  {
    kind: 'qwen',
    nameKey: 'aiAssistant.provider.qwen',
    models: ['qwen-max', 'qwen-plus', 'qwen-turbo', 'qwen-long'],
    keyPrefix: 'sk-',
    defaultBase: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
    showBaseUrl: true,
    needsKey: true,
    keyUrl: 'https://bailian.console.aliyun.com/?apiKey=1',
    docsUrl: 'https://help.aliyun.com/zh/model-studio/compatibility-of-openai-with-dashscope',
  },
  {
    kind: 'volcengine',
    nameKey: 'aiAssistant.provider.volcengine',
    models: ['doubao-1-5-pro-32k-250115', 'doubao-1-5-lite-32k-250115', 'deepseek-v3-241226', 'deepseek-r1-250120'],
    defaultBase: 'https://ark.cn-beijing.volces.com/api/v3',
    showBaseUrl: true,
    needsKey: true,
    keyUrl: 'https://console.volcengine.com/ark/region:ark+cn-beijing/apiKey',
    docsUrl: 'https://www.volcengine.com/docs/82379/1298454',
  },
  {
    kind: 'volcengine-coding',
    nameKey: 'aiAssistant.provider.volcengineCoding',
    models: [
      'ark-code-latest',
      'doubao-seed-2.0-code',
      'doubao-seed-2.0-pro',
      'doubao-seed-2.0-lite',
      'doubao-seed-code',
      'kimi-k2.5',
      'glm-4.7',
      'deepseek-v3.2',
      'minimax-m2.5',
    ],
    keyPrefix: 'ark-',
    defaultBase: 'https://ark.cn-beijing.volces.com/api/coding/v3',
    showBaseUrl: true,
    needsKey: true,
    keyUrl: 'https://console.volcengine.com/ark/region:ark+cn-beijing/apiKey',
    docsUrl: 'https://www.volcengine.com/docs/82379/1928261',
  },
  {
    kind: 'ollama',
    nameKey: 'aiAssistant.provider.ollama',
    models: ['llama3', 'qwen2.5', 'deepseek-r1', 'codellama', 'mistral'],
    // Ollama answers OpenAI-compatible requests below /v1.
    defaultBase: 'http://127.0.0.1:11434/v1',
    showBaseUrl: true,
    needsKey: false,
    docsUrl: 'https://github.com/ollama/ollama/blob/main/docs/openai.md',
  },
  {
    kind: 'custom',
    nameKey: 'aiAssistant.provider.custom',
    models: [],
    showBaseUrl: true,
    needsKey: false,
  },
];

export const PROVIDER_KINDS = PROVIDERS.map((p) => p.kind);

export function isProviderKind(value: unknown): value is ProviderKind {
  return typeof value === 'string' && (PROVIDER_KINDS as string[]).includes(value);
}

/** The provider's row; an unknown kind reads as OpenAI-compatible with OpenAI's base. */
export function providerInfo(kind: string): ProviderInfo {
  return PROVIDERS.find((p) => p.kind === kind) ?? PROVIDERS[0];
}

/**
 * The fixed endpoints of the two providers that have no OpenAI-compatible base. Tests point
 * them at a local server; nothing else changes them.
 */
export const FIXED_ENDPOINTS = {
  anthropic: 'https://api.anthropic.com',
  gemini: 'https://generativelanguage.googleapis.com',
};

export const GENERAL_PROMPT = '你是一位智能 AI 助手，可以帮助用户解答各种技术问题。请用清晰、准确的语言回复。\n如果涉及代码，使用合适的代码块格式。';

export const OPS_PROMPT = [
  '你是一位专业的 Linux/Unix 运维工程师，擅长服务器运维、故障排查和系统优化。',
  '你的职责：',
  '1. 分析终端输出，识别其中的错误、警告和异常情况',
  '2. 根据终端输出和用户描述，诊断问题的根本原因',
  '3. 给出清晰的解决步骤，可执行的命令用 bash 代码块包裹',
  '4. 需要多步操作时，编写完整的 shell 脚本',
  '回复要求：',
  '- 用简洁的中文给出诊断结论',
  '- 命令放在 bash 代码块中，便于直接执行',
  '- 说明每条命令的作用',
  '- 对有风险的操作给出明确警告',
  '- 优先选择安全、可回退的操作方式',
  '- 如果用户只是打招呼，只用一句简短的问候回复，并请用户提供具体问题或终端输出，不要长篇自我介绍',
  '请始终以帮助用户高效、安全地完成运维工作为目标。',
].join('\n');

export const AGENT_PROMPT = [
  '你是一个运维 Agent，严格按步骤与用户协作完成任务。',
  '工作方式：',
  '1. 每次回复只给出一条命令，放在一个 bash 代码块中，然后等待执行结果',
  '2. 收到执行结果后，先简短分析，再决定下一步',
  '3. 重复以上步骤，直到任务完成或需要用户做出决定',
  '4. 禁止在一次回复中给出多条命令或多个代码块',
  '风险标注（每个 bash 代码块的第一行必须是风险注释）：',
  '- "# [SAFE] 描述"：只读、无副作用的命令，例如 ls、cat、top、df、ps、grep、head、tail、uptime、whoami、systemctl status、dig、ping、nslookup',
  '- "# [CAUTION] 描述"：会改变状态但通常可以恢复的操作，例如重启服务、apt install、chmod、mv、sed -i、kill、crontab',
  '- "# [DANGEROUS] 描述"：破坏性或不可逆的操作，例如 rm -rf、mkfs、dd、drop database、shutdown、reboot',
  '示例：',
  '```bash',
  '# [SAFE] 查看系统负载',
  'uptime',
  '```',
  '规则：',
  '- 执行命令前先用一两句话说明分析和目的',
  '- 安全命令会自动执行，其他命令需要用户确认',
  '- 优先使用安全的诊断命令收集信息',
  '- 不确定风险等级时，选择更高的等级',
  '- 收到执行结果后，如果任务尚未完成，给出下一条要执行的命令',
  '- 任务完成时只用文字总结结果，不要再给出代码块',
  '- 可选的后续操作用文字描述，不要给出代码块',
  '- 只有当代码块是完成任务所必需的下一步时才给出',
  '- 命令必须是非交互式的，避免需要输入的程序（如 vim、top 不带 -b、less）',
  '- 输出可能很长的命令要限制输出量（如 head、tail、--no-pager）',
  '- 不要编造执行结果，只根据真实的终端输出做判断',
  '- 遇到权限不足、命令不存在等问题时，分析原因并给出替代方案',
  '- 涉及删除、覆盖、重启等操作时，在说明中明确提示风险',
  '- 用简洁的中文回复',
].join('\n');

// The same instructions for the English interface (the model answers in the user's language).
const GENERAL_PROMPT_EN =
  'You are a helpful AI assistant who answers all kinds of technical questions. Reply in clear, accurate language.\nWhen code is involved, use suitable code blocks.';

const OPS_PROMPT_EN = [
  'You are an experienced Linux/Unix operations engineer, skilled in server operations, troubleshooting and system tuning.',
  'Your duties:',
  '1. Analyse terminal output and spot errors, warnings and anything abnormal',
  '2. From the terminal output and the user\'s description, find the root cause of the problem',
  '3. Give clear steps to solve it; wrap commands to run in bash code blocks',
  '4. When several steps are needed, write a complete shell script',
  'How to reply:',
  '- Give the diagnosis in concise English',
  '- Put commands in bash code blocks so they can be run directly',
  '- Explain what each command does',
  '- Warn clearly about risky operations',
  '- Prefer safe operations that can be undone',
  '- If the user only says hello, answer with one short greeting and ask for the concrete problem or the terminal output; no long self-introduction',
  'Always aim to help the user run their systems efficiently and safely.',
].join('\n');

const AGENT_PROMPT_EN = [
  'You are an operations agent who works through a task with the user strictly step by step.',
  'How you work:',
  '1. Each reply gives exactly one command, in one bash code block, then waits for its result',
  '2. When the result arrives, analyse it briefly, then decide the next step',
  '3. Repeat until the task is done or the user has to decide something',
  '4. Never give several commands or several code blocks in one reply',
  'Risk labels (the first line of every bash code block must be a risk comment):',
  '- "# [SAFE] description": read-only commands without side effects, e.g. ls, cat, top, df, ps, grep, head, tail, uptime, whoami, systemctl status, dig, ping, nslookup',
  '- "# [CAUTION] description": operations that change state but can usually be undone, e.g. restarting a service, apt install, chmod, mv, sed -i, kill, crontab',
  '- "# [DANGEROUS] description": destructive or irreversible operations, e.g. rm -rf, mkfs, dd, drop database, shutdown, reboot',
  'Example:',
  '```bash',
  '# [SAFE] Show the system load',
  'uptime',
  '```',
  'Rules:',
  '- Before a command, state the analysis and the purpose in a sentence or two',
  '- Safe commands run automatically; other commands need the user\'s confirmation',
  '- Prefer safe diagnostic commands to gather information',
  '- When unsure of the risk level, choose the higher one',
  '- After a result, if the task is not finished, give the next command to run',
  '- When the task is done, summarise the result in words only, with no further code block',
  '- Describe optional follow-up steps in words, not in code blocks',
  '- Give a code block only when it is the necessary next step of the task',
  '- Commands must be non-interactive; avoid programs that wait for input (such as vim, top without -b, less)',
  '- Limit the output of commands that may print a lot (such as head, tail, --no-pager)',
  '- Never make up results; judge only from the real terminal output',
  '- When permissions are missing or a command does not exist, analyse why and offer an alternative',
  '- For deleting, overwriting or restarting, point out the risk clearly in the explanation',
  '- Reply in concise English',
].join('\n');

export type ChatMode = 'agent' | boolean;

/** The instructions sent first: the Chinese text in the Chinese interface, else its English twin. */
export function systemPromptFor(mode: ChatMode): string {
  const english = i18n.language === 'en-US';
  if (mode === 'agent') return english ? AGENT_PROMPT_EN : AGENT_PROMPT;
  if (mode) return english ? OPS_PROMPT_EN : OPS_PROMPT;
  return english ? GENERAL_PROMPT_EN : GENERAL_PROMPT;
}
