import { registerTexts } from '../hostform/registerTexts';

registerTexts({
  'sshAuth.common.cancel': ['Cancel', '取消'],
  'sshAuth.common.submit': ['Continue', '继续'],
  'sshAuth.common.close': ['Close', '关闭'],
  'sshAuth.common.show': ['Show', '显示'],
  'sshAuth.common.hide': ['Hide', '隐藏'],
  'sshAuth.common.session': ['Session', '会话'],
  'sshAuth.common.jumpHost': ['Jump host of this session', '此会话的跳板机'],
  'sshAuth.common.sendFailed': ['The answer could not be sent: {{error}}', '无法发送应答：{{error}}'],

  'sshAuth.password.title': ['Password Required', '需要密码'],
  'sshAuth.password.passphraseTitle': ['Private Key Passphrase', '私钥口令'],
  'sshAuth.password.reason.password_required': ['The server asks for the password of this account.', '服务器要求输入此账户的密码。'],
  'sshAuth.password.reason.key_failed_fallback': [
    'The private key was not accepted. Enter the password to log in instead.',
    '私钥认证未通过，请输入密码改用密码登录。',
  ],
  'sshAuth.password.reason.no_key_provided_fallback': [
    'Key login was selected, but no private key is configured. Enter the password to log in instead.',
    '已选择密钥登录，但未配置私钥，请输入密码改用密码登录。',
  ],
  'sshAuth.password.reason.key_passphrase_required': [
    'The private key is protected by a passphrase. Enter it to unlock the key.',
    '私钥受口令保护，请输入口令以解锁私钥。',
  ],
  'sshAuth.password.method': ['Selected method: {{method}}', '所选认证方式：{{method}}'],
  'sshAuth.password.label': ['Password', '密码'],
  'sshAuth.password.passphraseLabel': ['Passphrase', '口令'],

  'sshAuth.ki.title': ['Server Verification', '服务器验证'],
  'sshAuth.ki.asks': ['{{asker}} asks', '{{asker}} 的询问'],
  'sshAuth.ki.answer': ['Answer the server’s questions.', '请回答服务器的问题。'],
  'sshAuth.common.fromServer': ['Text from the server', '服务器发来的文字'],
  'sshAuth.mfa.asker': ['Asked by {{asker}}', '询问方：{{asker}}'],
  'sshAuth.ki.noPrompts': ['The server sent a message without questions.', '服务器发送了一条没有问题的消息。'],
  'sshAuth.ki.combinedTitle': ['Password and Verification Code', '密码与验证码'],
  'sshAuth.ki.combinedHint': [
    'This server takes the password and the code sent to you together in one answer: enter both, the code is appended to the password.',
    '此服务器要求在一次应答中同时输入密码和收到的验证码：请分别输入，验证码会接在密码之后发送。',
  ],
  'sshAuth.ki.combinedPassword': ['Password', '密码'],
  'sshAuth.ki.combinedCode': ['Verification code', '验证码'],

  'sshAuth.mfa.title': ['Two-Factor Verification', '双因素验证'],
  'sshAuth.mfa.type.totp': ['Enter the code shown by your authenticator app.', '请输入身份验证器应用中显示的动态码。'],
  'sshAuth.mfa.type.push': [
    'Approve the request on your device, or enter the code or option the server asks for.',
    '请在您的设备上批准该请求，或输入服务器要求的验证码或选项。',
  ],
  'sshAuth.mfa.type.sms': ['Enter the code sent to your phone by text message.', '请输入短信发送到您手机的验证码。'],
  'sshAuth.mfa.type.email': ['Enter the code sent to your email address.', '请输入发送到您邮箱的验证码。'],
  'sshAuth.mfa.type.unknown': ['Enter the verification code the server asks for.', '请输入服务器要求的验证码。'],
  'sshAuth.mfa.code': ['Verification code', '验证码'],
  'sshAuth.mfa.passwordSaved': ['The saved password answers the password question.', '密码问题将使用已保存的密码应答。'],

  'sshAuth.hostKey.title': ['Verify Server Key', '验证服务器密钥'],
  'sshAuth.hostKey.changedTitle': ['Server Key Changed', '服务器密钥已变更'],
  'sshAuth.hostKey.revokedTitle': ['Server Key Revoked', '服务器密钥已吊销'],
  'sshAuth.hostKey.newHost': [
    'This is the first connection to {{server}}. Check that the fingerprint below is the server’s before you trust it.',
    '这是首次连接 {{server}}。请先确认下方指纹属于该服务器，再选择信任。',
  ],
  'sshAuth.hostKey.changed': [
    'The key of {{server}} is not the one you trusted before. Someone may be intercepting the connection, or the server’s key was replaced. Trust the new key only if you know why it changed.',
    '{{server}} 的密钥与之前信任的不一致。可能有人正在拦截连接，也可能服务器更换了密钥。只有在确认变更原因后才应信任新密钥。',
  ],
  'sshAuth.hostKey.revoked': [
    'The key of {{server}} is marked as revoked and cannot be trusted. The connection was refused.',
    '{{server}} 的密钥已被标记为吊销，不能信任。连接已被拒绝。',
  ],
  'sshAuth.hostKey.server': ['Server', '服务器'],
  'sshAuth.hostKey.keyType': ['Key type', '密钥类型'],
  'sshAuth.hostKey.fingerprint': ['Fingerprint', '指纹'],
  'sshAuth.hostKey.newFingerprint': ['New fingerprint', '新指纹'],
  'sshAuth.hostKey.oldFingerprint': ['Fingerprint on record', '已记录的指纹'],
  'sshAuth.hostKey.trust': ['Trust and Connect', '信任并连接'],
  'sshAuth.hostKey.trustChanged': ['Trust New Key', '信任新密钥'],
  'sshAuth.hostKey.reject': ['Reject', '拒绝'],
  'sshAuth.hostKey.trusting': ['Saving…', '正在保存…'],
  'sshAuth.hostKey.trustFailed': ['The key could not be trusted: {{error}}', '无法信任该密钥：{{error}}'],
});
