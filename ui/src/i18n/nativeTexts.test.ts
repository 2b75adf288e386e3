import { describe, expect, it } from 'vitest';
import { englishTwin, shownNativeText } from './nativeTexts';

describe('English twins of the core texts', () => {
  it.each([
    ['[连接] 直连模式，目标: 127.0.0.1:2222', '[Connect] Direct connection to 127.0.0.1:2222'],
    ['[TCP] 正在建立 Socket 连接: 10.0.0.5:22 (尝试 2/3, 超时: 15s)', '[TCP] Opening a socket to 10.0.0.5:22 (attempt 2/3, timeout 15 s)'],
    // A connect error inside the failure line is looked up too; the code is Linux's.
    [
      '[连接失败] 目标: 127.0.0.1:9 | 错误: Socket 连接被拒绝 (127.0.0.1:9) - 端口 9 未开放或服务未运行 [ECONNREFUSED]',
      '[Connection failed] Target: 127.0.0.1:9 | Error: Connection refused (127.0.0.1:9) - port 9 is closed or no service listens on it [ECONNREFUSED]',
    ],
    ['[重试] 瞬态错误，等待 400ms 后重试 (2/3)...', '[Retry] Transient error, trying again in 400 ms (2/3)...'],
    ['[认证失败] 所有认证方式均失败（服务器支持: publickey,password）', '[Auth failed] Every sign-in method failed (the server accepts: publickey,password)'],
    ['[认证] 请重新输入密码 (2/3)', '[Auth] Enter the password again (2/3)'],
    ['[就绪] SSH 会话已建立 (root@h:22)', '[Ready] SSH session established (root@h:22)'],
    ['[跳板机] 正在连接: bastion (ops@10.0.0.1:22)', '[Jump host] Connecting: bastion (ops@10.0.0.1:22)'],
    ['[X11] X11 转发已启用 (模式: 不受信任)', '[X11] X11 forwarding on (mode: untrusted)'],
    // The X server hint, its line breaks kept.
    [
      '启动步骤：\n1. 在图形桌面（X11，或带 Xwayland 的 Wayland 会话）中运行本程序\n2. 确认环境变量 DISPLAY 已设置（例如 :0）\n3. 没有桌面时，可安装并启动一个嵌套 X Server，例如：Xephyr :1 -screen 1280x800\n4. 点击“重新检测”',
      'To start one:\n1. Run this program on a graphical desktop (X11, or a Wayland session with Xwayland)\n2. Make sure the DISPLAY variable is set (for example :0)\n3. Without a desktop, install and start a nested X server, for example: Xephyr :1 -screen 1280x800\n4. Click "Check Again"',
    ],
    // Unknown values stay as they came: only the template is the core's.
    ['[认证] 键盘交互认证失败: 服务器出错了', '[Auth] Keyboard-interactive failed: 服务器出错了'],
  ])('%s', (zh, en) => {
    expect(englishTwin(zh)).toBe(en);
  });

  it.each([
    ['a text without Chinese', 'Connection refused'],
    ['a text the table does not know', '某个未知的消息'],
    ['a known prefix with more after it', '[认证] 尝试密码认证 之后还有别的'],
  ])('has no twin for %s', (_name, text) => {
    expect(englishTwin(text)).toBeNull();
  });

  it('the Chinese interface shows the core text unchanged', () => {
    const text = '[认证] 尝试密码认证';
    expect(shownNativeText(text, 'zh-CN')).toBe(text);
    expect(shownNativeText(text, 'en-US')).toBe('[Auth] Trying the password');
    expect(shownNativeText('某个未知的消息', 'en-US')).toBe('某个未知的消息');
  });
});
