import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import i18n from '../../i18n';
import { ImportDialog } from './ImportDialog';

vi.mock('../../lib/bridge', () => ({ invoke: vi.fn(async () => Promise.reject(new Error('not found'))), listen: vi.fn() }));

// jsdom's File has no text(); the browsers the page runs in do.
if (!('text' in File.prototype)) {
  Object.defineProperty(File.prototype, 'text', {
    value(this: File) {
      return new Promise<string>((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result));
        reader.readAsText(this);
      });
    },
  });
}

beforeEach(async () => {
  await i18n.changeLanguage('en-US');
});

function upload(name: string, text: string) {
  const input = screen.getByTestId('import-file-input') as HTMLInputElement;
  fireEvent.change(input, { target: { files: [new File([text], name)] } });
}

describe('import dialog', () => {
  it('previews the parsed entries with their groups and imports only the checked ones, in order', async () => {
    const onImport = vi.fn();
    const onClose = vi.fn();
    render(<ImportDialog open source="csv" onClose={onClose} onImport={onImport} />);
    upload('hosts.csv', 'name,ip,group\na,10.0.0.1,Prod\nb,10.0.0.2,\nc,10.0.0.3,Dev');
    const preview = await screen.findByTestId('import-preview');
    expect(preview.querySelectorAll('li')).toHaveLength(3);
    expect(screen.getByText('Dev')).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole('checkbox')[2]);
    fireEvent.click(screen.getByRole('button', { name: 'Import (2)' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onImport.mock.calls[0][0].map((e: { name: string }) => e.name)).toEqual(['a', 'c']);
  });

  it('refuses a file of the wrong kind and goes back to the upload on Retry', async () => {
    render(<ImportDialog open source="csv" onClose={() => {}} onImport={() => {}} />);
    upload('hosts.xlsx', 'x');
    expect(await screen.findByRole('alert')).toHaveTextContent('Please upload a .csv format file');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByTestId('import-drop')).toBeInTheDocument();
  });

  it('disables the import when nothing is checked', async () => {
    render(<ImportDialog open source="csv" onClose={() => {}} onImport={() => {}} />);
    upload('h.csv', 'ip\n10.0.0.1');
    await screen.findByTestId('import-preview');
    fireEvent.click(screen.getAllByRole('checkbox')[0]);
    expect(screen.getByRole('button', { name: 'Import (0)' })).toBeDisabled();
  });
});
