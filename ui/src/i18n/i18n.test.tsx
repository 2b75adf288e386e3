import { render, screen } from '@testing-library/react';
import { useTranslation } from 'react-i18next';
import { afterEach, describe, expect, it } from 'vitest';
import i18n, { changeLanguage, chooseStartLanguage, getCurrentLanguage, humanizeKey, missingText } from '.';
import { buildResources } from './resources';

afterEach(async () => {
  await changeLanguage('zh-CN');
});

describe('start language', () => {
  it.each([
    ['fr-FR', 'zh-TW', 'zh-CN'],
    ['fr-FR', 'en-GB', 'en-US'],
    [null, 'ZH-cn', 'zh-CN'],
    [null, '', 'en-US'],
    ['en-US', 'zh-CN', 'en-US'],
    ['zh-CN', 'en-US', 'zh-CN'],
  ])('stored %s, browser %s -> %s', (stored, browser, expected) => {
    expect(chooseStartLanguage(stored, browser)).toBe(expected);
  });

  it('a switch is remembered for the next start', async () => {
    await changeLanguage('en-US');
    expect(localStorage.getItem('lang')).toBe('en-US');
    expect(chooseStartLanguage(localStorage.getItem('lang'), 'zh-CN')).toBe('en-US');
    expect(getCurrentLanguage()).toBe('en-US');
  });
});

describe('missing texts', () => {
  it.each([
    ['settings.ssh.algorithms.hostKeys', 'Host Keys'],
    ['settings.ssh.algorithms.kex', 'Kex'],
    ['a.b.session_log-dir', 'Session Log Dir'],
    ['x.ipv6Address2Go', 'Ipv6 Address2 Go'],
  ])('humanises %s as %s', (key, text) => {
    expect(humanizeKey(key)).toBe(text);
  });

  it('English never shows a Chinese default; other defaults are kept', () => {
    expect(missingText('ai.smartHint', '智能提示', 'en-US')).toBe('Smart Hint');
    expect(missingText('app.quickOpen.actions.gotoDocker', 'Go to Docker', 'en-US')).toBe('Go to Docker');
    expect(missingText('ai.smartHint', '智能提示', 'zh-CN')).toBe('智能提示');
    expect(missingText('ai.smartHint', undefined, 'zh-CN')).toBe('Smart Hint');
  });

  it('applies the rule through the library in both languages', async () => {
    // probe.englishOnly has an English text only; Chinese has no fallback language.
    i18n.addResourceBundle('en-US', 'translation', { probe: { englishOnly: 'Actions' } }, true, false);
    await changeLanguage('zh-CN');
    expect(i18n.t('probe.englishOnly', '操作')).toBe('操作');
    expect(i18n.t('probe.englishOnly')).toBe('English Only');  // the key, humanised
    expect(i18n.t('nowhere.smartHint', '智能提示')).toBe('智能提示');
    await changeLanguage('en-US');
    expect(i18n.t('nowhere.smartHint', '智能提示')).toBe('Smart Hint');
    expect(i18n.t('probe.englishOnly', '操作')).toBe('Actions');
    expect(i18n.t('credentials.title', '凭证管理')).toBe('Credential Manager');
  });

  it('renders interpolated values as text, not markup', async () => {
    await changeLanguage('en-US');
    function Probe() {
      const { t } = useTranslation();
      return <p data-testid="probe">{t('hosts.manager.setTagsFor', { group: '<b>prod</b>' })}</p>;
    }
    render(<Probe />);
    expect(screen.getByTestId('probe').textContent).toBe('Set tags for <b>prod</b>');
    expect(screen.getByTestId('probe').querySelector('b')).toBeNull();
  });
});

describe('resource tables', () => {
  it('merges the flat additions over the base tree', () => {
    const tree = buildResources(
      { settings: { quick: 'old text', title: 'Settings' }, app: { title: 'A' } },
      { 'settings.quick.shortcuts': 'Shortcuts', 'app.title': 'B', 'mobile.clipboard.pasted': 'Pasted' },
    );
    expect(tree).toEqual({
      settings: { quick: { shortcuts: 'Shortcuts' }, title: 'Settings' },
      app: { title: 'B' },
      mobile: { clipboard: { pasted: 'Pasted' } },
    });
  });
});
