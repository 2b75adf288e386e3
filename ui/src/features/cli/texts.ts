// Texts of the link dialog in both interface languages.
import { registerTexts } from '../hostform/registerTexts';

registerTexts({
  'cli.link.title': ['Open this connection?', '打开此连接？'],
  'cli.link.message': [
    'A link asks Marvolt to open a connection. Nothing is opened until you confirm.',
    '有链接请求 Marvolt 打开一个连接。确认之前不会打开任何连接。',
  ],
  'cli.link.protocol': ['Protocol', '协议'],
  'cli.link.address': ['Address', '地址'],
  'cli.link.port': ['Port', '端口'],
  'cli.link.user': ['User', '用户'],
  'cli.link.noUser': ['(asked when connecting)', '（连接时询问）'],
  'cli.link.savedHost': ['Settings from saved host', '使用已保存主机的设置'],
  'cli.link.noSavedHost': ['None (a new connection)', '无（新的连接）'],
  'cli.link.save': ['Saves', '保存'],
  'cli.link.saveNothing': ['Nothing', '不保存'],
  'cli.link.saveNew': ['A new host "{{name}}" after connecting', '连接后新建主机“{{name}}”'],
  'cli.link.saveUpdate': ['Host "{{name}}" (updated if it exists) after connecting', '连接后保存到主机“{{name}}”（已存在时更新）'],
  'cli.link.yes': ['Yes, connect', '是，连接'],
  'cli.link.no': ['No', '否'],
});
