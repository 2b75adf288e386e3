// English twins of the RDP connect dialog's Chinese texts (see i18n/twins.ts); the controls it
// shares with the host editor take their twins from the host form's table.
export const RDP_TWINS: Record<string, string> = {
  '高级选项（显示 / 本地资源 / 体验 / 安全） ': 'Advanced options (display / local resources / experience / security) ',
  '显示': 'Display',
  '本地资源': 'Local resources',
  '体验': 'Experience',
  '高级': 'Advanced',
  '最高质量(32位)': 'Highest quality (32 bit)',
  '真彩色(24位)': 'True color (24 bit)',
  '增强色(16位)': 'High color (16 bit)',
  '256色(8位)': '256 colors (8 bit)',
  '自动检测连接质量': 'Detect connection quality automatically',
  '调制解调器(56 kbps)': 'Modem (56 kbps)',
  '低速宽带(256 kbps - 2 Mbps)': 'Low-speed broadband (256 kbps - 2 Mbps)',
  '卫星(2 Mbps - 16 Mbps，高延迟)': 'Satellite (2 Mbps - 16 Mbps, high latency)',
  '高速宽带(2 Mbps - 10 Mbps)': 'High-speed broadband (2 Mbps - 10 Mbps)',
  'WAN(10 Mbps 或更高，高延迟)': 'WAN (10 Mbps or higher, high latency)',
  'LAN(10 Mbps 或更高)': 'LAN (10 Mbps or higher)',
  '连接并警告我': 'Connect and warn me',
};
