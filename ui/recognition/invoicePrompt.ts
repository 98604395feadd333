// The instruction sent with every invoice, text or image alike. The wording is
// tuned for the service's models; the punctuation is full width except around
// YYYY-MM-DD. No item list is asked for.

export const INVOICE_PROMPT = [
  '识别发票信息，返回JSON。',
  '字段：',
  '- invoice_number: 发票号码',
  '- invoice_date: 开票日期 (YYYY-MM-DD)',
  '- amount: 金额（不含税）',
  '- tax: 税额',
  '- total: 价税合计',
  '- seller_name: 销方名称（开票方/收款方）',
  '- seller_tax_id: 销方纳税人识别号',
  '- buyer_name: 购方名称（收票方/付款方）',
  '- buyer_tax_id: 购方纳税人识别号',
  '- remarks: 备注',
  '注意：seller=开票方，buyer=收票方。不要混淆。无法识别的字段返回null。只返回JSON。',
].join('\n');
