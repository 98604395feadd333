import { describe, expect, it } from 'vitest';
import { INVOICE_PROMPT } from './invoicePrompt';

describe('INVOICE_PROMPT', () => {
  it('is 291 characters in 13 lines, with no line feed after the last', () => {
    expect(INVOICE_PROMPT).toHaveLength(291);
    expect(INVOICE_PROMPT.split('\n')).toHaveLength(13);
    expect(INVOICE_PROMPT.endsWith('\n')).toBe(false);
    expect(INVOICE_PROMPT).not.toContain('\r');
  });

  it('reads line by line as given', () => {
    expect(INVOICE_PROMPT.split('\n')).toEqual([
      '识别发票信息\uff0c返回JSON\u3002',
      '字段\uff1a',
      '- invoice_number: 发票号码',
      '- invoice_date: 开票日期 (YYYY-MM-DD)',
      '- amount: 金额\uff08不含税\uff09',
      '- tax: 税额',
      '- total: 价税合计',
      '- seller_name: 销方名称\uff08开票方/收款方\uff09',
      '- seller_tax_id: 销方纳税人识别号',
      '- buyer_name: 购方名称\uff08收票方/付款方\uff09',
      '- buyer_tax_id: 购方纳税人识别号',
      '- remarks: 备注',
      '注意\uff1aseller=开票方\uff0cbuyer=收票方\u3002不要混淆\u3002无法识别的字段返回null\u3002只返回JSON\u3002',
    ]);
  });

  it('uses plain ASCII parentheses only around YYYY-MM-DD', () => {
    expect(INVOICE_PROMPT.match(/[()]/g)).toEqual(['(', ')']);
    expect(INVOICE_PROMPT).toContain(' (YYYY-MM-DD)');
    expect(INVOICE_PROMPT).not.toMatch(/[,;]/);
  });
});
