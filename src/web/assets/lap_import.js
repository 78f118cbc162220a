// "Importar arquivo": a lap file of another tool (our CSV, i2's CSV export, a MoTeC .ld) picked on
// this computer, read by the panel, shown with the track and car it names for the user to
// confirm or correct, then kept in the library. The file's bytes are sent, never a path.
import { api } from './api.js';
import { formatLapTime } from './format.js';
import { h, modal, showError, toast } from './ui.js';

const REFERENCE_TEXT = {
  written: 'Agora é a referência do overlay para este carro nesta pista.',
  kept_faster: 'A referência do overlay continua a volta mais rápida já guardada.',
};

function field(label, input) {
  return h('label', { className: 'field' }, h('span', { className: 'field-label' }, label), input);
}

// The dialog over what the file holds; resolves to the imported lap's answer, or null.
function confirmDialog(file, preview) {
  return modal('Importar volta', (close) => {
    const track = h('input', {
      className: 'input', value: preview.track, dataset: { importField: 'track', autofocus: '1' },
      attrs: { 'aria-label': 'Pista', required: '' },
    });
    const car = h('input', {
      className: 'input', value: preview.car, dataset: { importField: 'car' },
      attrs: { 'aria-label': 'Carro', required: '' },
    });
    const error = h('p', { className: 'modal-text import-error', attrs: { role: 'alert' } });
    const details = [preview.format, formatLapTime(preview.lap_time_s),
      `${preview.sample_count} amostras`, preview.driver, ...preview.notes].filter(Boolean);
    const confirm = h('button', {
      className: 'btn btn-primary', type: 'button', dataset: { confirm: '1' },
      onclick: async () => {
        if (!track.value.trim() || !car.value.trim()) {
          error.textContent = 'Informe a pista e o carro da volta.';
          return;
        }
        confirm.disabled = true;
        try {
          close(await api.importLap(file, { name: file.name, track: track.value.trim(), car: car.value.trim() }));
        } catch (e) {
          error.textContent = e.message;
          confirm.disabled = false;
        }
      },
    }, 'Importar');
    return h('div', {},
      h('p', { className: 'modal-text' }, `${file.name}: ${details.join(' · ')}`),
      field('Pista', track),
      field('Carro', car),
      error,
      h('div', { className: 'modal-actions' },
        h('button', { className: 'btn btn-ghost', type: 'button', onclick: () => close(null) },
          'Cancelar'),
        confirm));
  });
}

async function importFile(file, refresh) {
  let preview;
  try {
    preview = await api.importPreview(file, file.name);
  } catch (error) {
    showError(error);
    return;
  }
  const answer = await confirmDialog(file, preview);
  if (!answer) return;
  const reference = REFERENCE_TEXT[answer.reference];
  toast(`Volta importada: ${answer.lap.track} · ${formatLapTime(answer.lap.lap_time_s)}.${reference ? ` ${reference}` : ''}`);
  refresh();
}

// The button and its hidden file picker.
export function importFileButton(refresh) {
  const picker = h('input', {
    type: 'file', className: 'visually-hidden', dataset: { importFile: '1' },
    attrs: { accept: '.csv,.ld,text/csv', 'aria-label': 'Arquivo de volta' },
    onchange: () => {
      const [file] = picker.files;
      picker.value = '';
      if (file) importFile(file, refresh);
    },
  });
  return h('span', {},
    h('button', {
      className: 'btn btn-ghost', type: 'button', dataset: { action: 'import-file' },
      title: 'Uma volta exportada em CSV pelo Pistaro ou pelo MoTeC, ou um registro .ld do MoTeC',
      onclick: () => picker.click(),
    }, 'Importar arquivo'),
    picker);
}
